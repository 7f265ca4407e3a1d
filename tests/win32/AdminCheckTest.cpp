#include "win32/AdminCheck.h"

#include "Platform.h"
#include "Win32TestSupport.h"

#include <cwctype>
#include <filesystem>
#include <gtest/gtest.h>

// wine's token is always elevated and its net.exe always exits 0, so the check is tested by its parts.

TEST(AdminCheck, AnswersFromTheTokenWhenTheSystemKnowsIt) {
    const auto elevated = platform::detail::tokenElevation();
    ASSERT_TRUE(elevated.has_value());
    EXPECT_EQ(platform::isAdmin(), *elevated);
}

TEST(AdminCheck, NetIsNamedByItsFullSystemPath) {
    wchar_t systemDir[MAX_PATH];
    const UINT length = GetSystemDirectoryW(systemDir, MAX_PATH);
    const std::wstring path = platform::detail::netExecutablePath();
    EXPECT_EQ(path, std::wstring(systemDir, length) + L"\\net.exe");
    EXPECT_TRUE(fileExists(path));
}

TEST(AdminCheck, APlantedNetIsNeverStarted) {
    TempFolder folder(L"kelmora-plant");
    const std::wstring planted = folder.path() + L"\\net.exe";
    const std::wstring marker = folder.path() + L"\\planted-ran";
    std::filesystem::copy_file(programFolder() + L"\\" + KELMORA_PLANTED_NET_W, planted);

    wchar_t previousFolder[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, previousFolder);
    std::wstring previousPath(32767, L'\0');
    previousPath.resize(GetEnvironmentVariableW(L"PATH", previousPath.data(), 32767));
    SetCurrentDirectoryW(folder.path().c_str());
    SetEnvironmentVariableW(L"PATH", (folder.path() + L";" + previousPath).c_str());

    // Control: looked up by name, the planted program is the one that runs.
    std::wstring byName = L"net session";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    const BOOL started =
        CreateProcessW(nullptr, byName.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
    if (started) {
        WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    const bool plantWorks = fileExists(marker);
    DeleteFileW(marker.c_str());

    platform::detail::netSessionSucceeds();
    const bool plantRan = fileExists(marker);

    SetCurrentDirectoryW(previousFolder);
    SetEnvironmentVariableW(L"PATH", previousPath.c_str());

    EXPECT_TRUE(plantWorks);
    EXPECT_FALSE(plantRan);
}
