/*
 * Exercises loading a DLL from a UTF-8 path, looking up its exports and reporting a failed load.
 * The tests build wide paths and pass them through utf8(), because the platform calls take narrow
 * UTF-8 strings.
 */
#include "Platform.h"
#include "Win32TestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

std::string utf8(const std::wstring& text) {
    // A length of -1 makes the count include the terminating null, so L"ab" gives 3; the resize
    // below drops that extra character.
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), length, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

} // namespace

TEST(LibraryLoading, LoadsByAUtf8PathAndCallsAnEntry) {
    TempFolder folder(L"\u041a\u0435\u043b\u044c\u043c\u043e\u0440\u0430"); // Cyrillic folder name
    const std::wstring library = folder.path() + L"\\libcore.dll";
    std::filesystem::copy_file(programFolder() + L"\\" + KELMORA_TEST_LIBRARY_W, library);

    std::string error;
    platform::LibraryHandle handle = platform::loadLibrary(utf8(library), error);
    ASSERT_NE(handle, nullptr) << error;
    using Answer = int (*)();
    auto* answer = reinterpret_cast<Answer>(platform::resolveSymbol(handle, "kelmoraTestAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(platform::resolveSymbol(handle, "noSuchEntry"), nullptr);
    // Windows does not let a loaded DLL's file be deleted, so the library is closed while the
    // folder object still exists.
    platform::closeLibrary(handle);
}

TEST(LibraryLoading, AMissingLibraryNamesItsPath) {
    TempFolder folder;
    const std::string missing = utf8(folder.path()) + "\\absent.dll";
    std::string error;
    EXPECT_EQ(platform::loadLibrary(missing, error), nullptr);
    // The error must contain the path exactly as it was passed in.
    EXPECT_NE(error.find(missing), std::string::npos) << error;
}
