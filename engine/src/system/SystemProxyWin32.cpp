#include "system/SystemProxy.h"

#include "common/Log.h"

#include <windows.h>
#include <wininet.h>

#include <atomic>

namespace kelmora::engine {

namespace {

constexpr const char* kTag = "system-proxy";
constexpr const wchar_t* kInternetSettings = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr const wchar_t* kProxyEnable = L"ProxyEnable";
constexpr const wchar_t* kProxyServer = L"ProxyServer";
constexpr const wchar_t* kProxyOverride = L"ProxyOverride";
// Loopback addresses and plain host names (no dot) go direct.
constexpr const wchar_t* kBypass = L"localhost;127.*;[::1];<local>";

// The one SystemProxy whose settings are in force, for restoreAtExit. The engine keeps one.
std::atomic<SystemProxy*> g_active{nullptr};

class Key {
public:
    Key() = default;
    ~Key()
    {
        if (m_key)
            RegCloseKey(m_key);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    bool open()
    {
        return RegCreateKeyExW(HKEY_CURRENT_USER, kInternetSettings, 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &m_key, nullptr) == ERROR_SUCCESS;
    }
    // False when the value is absent; a value that cannot be read at all fails `ok`.
    bool read(const wchar_t* name, unsigned long& type, std::vector<unsigned char>& data, bool& ok) const
    {
        ok = true;
        DWORD size = 0;
        LSTATUS status = RegQueryValueExW(m_key, name, nullptr, &type, nullptr, &size);
        if (status == ERROR_FILE_NOT_FOUND)
            return false;
        data.resize(size);
        status = RegQueryValueExW(m_key, name, nullptr, &type, data.data(), &size);
        data.resize(size);
        ok = status == ERROR_SUCCESS;
        return ok;
    }
    bool write(const wchar_t* name, unsigned long type, const void* data, std::size_t size)
    {
        return RegSetValueExW(m_key, name, 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size)) ==
               ERROR_SUCCESS;
    }
    bool writeText(const wchar_t* name, const std::wstring& text)
    {
        return write(name, REG_SZ, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    }
    bool remove(const wchar_t* name)
    {
        LSTATUS status = RegDeleteValueW(m_key, name);
        return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
    }

private:
    HKEY m_key = nullptr;
};

// Programs that use WinINet read the settings again; others watch the registry key.
void announce()
{
    InternetSetOptionW(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
    InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
}

std::wstring widen(const std::string& text)
{
    return {text.begin(), text.end()};
}

} // namespace


SystemProxy::~SystemProxy()
{
    SystemProxy* self = this;
    g_active.compare_exchange_strong(self, nullptr);
}

bool SystemProxy::enable(const std::string& host, std::uint16_t port)
{
    restore();
    Key key;
    if (!key.open()) {
        logWarn(kTag, "the Internet Settings of the current user cannot be changed; the system proxy is left unchanged");
        return false;
    }
    m_saved.clear();
    for (const wchar_t* name : {kProxyEnable, kProxyServer, kProxyOverride}) {
        SavedValue saved{name};
        bool ok = true;
        saved.present = key.read(name, saved.type, saved.data, ok);
        if (!ok) {
            logWarn(kTag, "the Internet Settings of the current user cannot be read; the system proxy is left unchanged");
            return false;
        }
        m_saved.push_back(std::move(saved));
    }
    // The address as WinINet reads it: an IPv6 literal in brackets, then the port; one proxy for every scheme.
    std::string address = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
    const DWORD on = 1;
    m_active = true;
    bool ok = key.writeText(kProxyServer, widen(address)) && key.writeText(kProxyOverride, kBypass) &&
              key.write(kProxyEnable, REG_DWORD, &on, sizeof on);
    if (!ok) {
        logWarn(kTag, "could not change the Internet Settings of the current user");
        restore();
        return false;
    }
    g_active = this;
    announce();
    logInfo(kTag, "system proxy set to " + address);
    return true;
}

bool SystemProxy::putBack()
{
    Key key;
    if (!key.open())
        return false;
    bool ok = true;
    // The switch goes back last, so the system never points at a half-restored proxy.
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
        if (it->present)
            ok = key.write(it->name, it->type, it->data.data(), it->data.size()) && ok;
        else
            ok = key.remove(it->name) && ok;
    }
    announce();
    return ok;
}

void SystemProxy::restore()
{
    if (!m_active)
        return;
    m_active = false;
    SystemProxy* self = this;
    g_active.compare_exchange_strong(self, nullptr);
    if (putBack())
        logInfo(kTag, "system proxy restored");
    else
        logWarn(kTag, "could not restore the Internet Settings of the current user");
}

void SystemProxy::restoreAtExit()
{
    // No logging: a thread that Windows ended may have held the log's lock.
    if (SystemProxy* proxy = g_active.exchange(nullptr)) {
        proxy->m_active = false;
        proxy->putBack();
    }
}

} // namespace kelmora::engine
