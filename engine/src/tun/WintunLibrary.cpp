#include "tun/WintunLibrary.h"

#include <windows.h>

#include <vector>

namespace kelmora::engine {

std::wstring WintunLibrary::expectedPath()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return L"wintun.dll";
        if (length < buffer.size()) {
            std::wstring program(buffer.data(), length);
            auto slash = program.find_last_of(L"\\/");
            return (slash == std::wstring::npos ? std::wstring() : program.substr(0, slash + 1)) + L"wintun.dll";
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool WintunLibrary::available()
{
    HMODULE library = LoadLibraryExW(expectedPath().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!library)
        return false;
    FreeLibrary(library);
    return true;
}

} // namespace kelmora::engine
