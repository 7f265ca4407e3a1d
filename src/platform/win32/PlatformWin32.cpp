#include "AdminCheck.h"
#include "Platform.h"
#include "ConsoleText.h"
#include "WideText.h"

#include <io.h>
#include <string>
#include <windows.h>

namespace platform {

using detail::toUtf8;
using detail::toWide;

bool isAdmin() {
    if (const auto elevated = detail::tokenElevation())
        return *elevated;
    return detail::netSessionSucceeds();
}

bool runsUnderWine() {
    // Wine's ntdll exports its version; Windows' never does.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

int consoleDescriptor() {
    // Duplicated once, before anything can redirect descriptor 2.
    static const int fd = _dup(2);
    return fd;
}

void writeConsole(const std::string& text) {
    const int fd = consoleDescriptor();
    if (fd >= 0)
        writeText(fd, text);
}

bool createPrivateDirectory(const std::string& path) {
    // Folders under the user's profile inherit the profile's owner-only access.
    const std::wstring wide = toWide(path);
    for (size_t i = 1; i <= wide.size(); ++i) {
        if (i == wide.size() || wide[i] == L'\\' || wide[i] == L'/') {
            const std::wstring part = wide.substr(0, i);
            if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS &&
                GetLastError() != ERROR_ACCESS_DENIED && i == wide.size())
                return false;
        }
    }
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string makePrivateFolder(const std::string& path) {
    return createPrivateDirectory(path) ? std::string() : "cannot create " + path;
}

std::string checkPrivateFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(toWide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) ? std::string()
                                                                                            : path + " is no folder";
}

bool socketPeerIsThisUser(long long) {
    return true;
}

bool createPrivateFile(const std::string& path) {
    HANDLE file = CreateFileW(toWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

std::string executablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return toUtf8(path);
        }
        if (path.size() >= 32768)
            return {};
        path.resize(path.size() * 2);
    }
}

LibraryHandle loadLibrary(const std::string& path, std::string& error) {
    HMODULE module = LoadLibraryW(toWide(path).c_str());
    if (module == nullptr)
        error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
    return reinterpret_cast<LibraryHandle>(module);
}

void* resolveSymbol(LibraryHandle library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library), name));
}

void closeLibrary(LibraryHandle library) {
    if (library != nullptr)
        FreeLibrary(reinterpret_cast<HMODULE>(library));
}

} // namespace platform
