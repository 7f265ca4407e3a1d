#include "ConsoleText.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string cyrillic = "Подключено: Профиль «Кельмора» — ок";
const std::wstring cyrillicWide = L"Подключено: Профиль «Кельмора» — ок";

} // namespace

// A console shows the text itself, whatever its code page: the characters in the console's buffer are the text's.
TEST(ConsoleTextTest, AConsoleGetsTheCharactersWhateverItsCodePage) {
    FreeConsole();
    ASSERT_TRUE(AllocConsole());
    SetConsoleOutputCP(866);
    HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(output, INVALID_HANDLE_VALUE);
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(output), _O_WRONLY);
    ASSERT_GE(descriptor, 0);
    // Wine without a display gives the process no console buffer (tests/windows checks the CLI in one).
    if (!platform::isConsole(descriptor)) {
        _close(descriptor);
        FreeConsole();
        GTEST_SKIP() << "no console buffer here (wine without a display)";
    }
    SetConsoleCursorPosition(output, COORD{0, 0});
    platform::writeText(descriptor, cyrillic);
    std::wstring shown(cyrillicWide.size(), L'\0');
    DWORD read = 0;
    ASSERT_TRUE(
        ReadConsoleOutputCharacterW(output, shown.data(), static_cast<DWORD>(shown.size()), COORD{0, 0}, &read));
    shown.resize(read);
    EXPECT_TRUE(shown == cyrillicWide);
    _close(descriptor);
    FreeConsole();
}

// A pipe (a script reading the output, a file) gets the UTF-8 bytes unchanged.
TEST(ConsoleTextTest, APipeGetsTheUtf8Bytes) {
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(writeEnd), _O_WRONLY | _O_BINARY);
    ASSERT_GE(descriptor, 0);
    EXPECT_FALSE(platform::isConsole(descriptor));
    platform::writeText(descriptor, cyrillic);
    _close(descriptor);
    std::string bytes(256, '\0');
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(readEnd, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr));
    bytes.resize(read);
    EXPECT_EQ(bytes, cyrillic);
    CloseHandle(readEnd);
}
