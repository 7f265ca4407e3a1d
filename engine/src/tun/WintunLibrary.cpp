#include "tun/WintunLibrary.h"

#include "config/ConfigReader.h"

#include <vector>

namespace kelmora::engine {

namespace {

constexpr const char* kMissing = "tun: wintun.dll was not found in the program's folder; Wintun "
                                 "(https://www.wintun.net) provides the TUN device on Windows";

template <typename Function> bool resolve(HMODULE module, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return function != nullptr;
}

} // namespace

WintunLibrary::~WintunLibrary()
{
    if (m_module)
        FreeLibrary(m_module);
}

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

void WintunLibrary::load()
{
    if (m_module)
        return;
    // wintun.dll by its full path in the program's folder; what it needs itself from there or from System32.
    m_module = LoadLibraryExW(expectedPath().c_str(), nullptr,
                              LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!m_module)
        throw ConfigError(kMissing);
    bool complete = resolve(m_module, "WintunCreateAdapter", createAdapter) &&
                    resolve(m_module, "WintunCloseAdapter", closeAdapter) &&
                    resolve(m_module, "WintunGetAdapterLUID", getAdapterLuid) &&
                    resolve(m_module, "WintunStartSession", startSession) &&
                    resolve(m_module, "WintunEndSession", endSession) &&
                    resolve(m_module, "WintunGetReadWaitEvent", getReadWaitEvent) &&
                    resolve(m_module, "WintunReceivePacket", receivePacket) &&
                    resolve(m_module, "WintunReleaseReceivePacket", releaseReceivePacket) &&
                    resolve(m_module, "WintunAllocateSendPacket", allocateSendPacket) &&
                    resolve(m_module, "WintunSendPacket", sendPacket);
    if (!complete) {
        FreeLibrary(m_module);
        m_module = nullptr;
        throw ConfigError("tun: wintun.dll in the program's folder lacks the Wintun entries this program uses; "
                          "install the current release from https://www.wintun.net");
    }
}

} // namespace kelmora::engine
