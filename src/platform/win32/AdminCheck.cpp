/*
 * Offers two ways to tell whether the process has administrator rights: asking its token whether
 * it is elevated, or running "net session" and looking at the exit code. The first gives no value
 * when the token cannot be queried, which differs from a plain false. The second answers false
 * also when the program cannot be started.
 */
#include "AdminCheck.h"

#include <windows.h>

namespace platform::detail {

std::optional<bool> tokenElevation() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return std::nullopt;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const BOOL ok = GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size);
    CloseHandle(token);
    if (!ok)
        return std::nullopt;
    return elevation.TokenIsElevated != 0;
}

std::wstring netExecutablePath() {
    wchar_t systemDir[MAX_PATH];
    const UINT length = GetSystemDirectoryW(systemDir, MAX_PATH);
    // On success the length leaves out the terminator. A buffer that is too small gives the size
    // needed instead, and its contents must not be used.
    if (length == 0 || length >= MAX_PATH)
        return {};
    return std::wstring(systemDir, length) + L"\\net.exe";
}

bool netSessionSucceeds() {
    const std::wstring exe = netExecutablePath();
    if (exe.empty())
        return false;
    // CreateProcessW may write into the command line, so it needs a string of its own that can be
    // changed.
    std::wstring commandLine = L"\"" + exe + L"\" session";

    // The child can use the NUL handle for its output only if the handle is inheritable and
    // CreateProcessW is told to pass handles on.
    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = nul;
    startup.hStdError = nul;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                        nullptr, nullptr, &startup, &process);
    if (nul != INVALID_HANDLE_VALUE)
        CloseHandle(nul);
    if (!started)
        return false;
    WaitForSingleObject(process.hProcess, INFINITE);
    // Starts as 1 so that a failed query of the exit code counts as no.
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code == 0;
}

} // namespace platform::detail
