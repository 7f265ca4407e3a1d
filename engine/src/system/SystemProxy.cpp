#include "system/SystemProxy.h"

#include "common/Log.h"

#include <atomic>

namespace kelmora::engine {

namespace {

constexpr const char* kTag = "system-proxy";
std::atomic<bool> g_toldNoDesktop{false};

} // namespace

SystemProxy::~SystemProxy()
{
    restore();
}

bool SystemProxy::enable(const std::string& host, std::uint16_t port)
{
    if (m_active)
        return true;
    std::string error;
    if (!m_workingDir.empty()) {
        // A proxy that a killed run left on our endpoint is put back first, so the record below is of the user's
        // own settings and never of a stale copy of ours.
        std::string detail;
        if (desktop_proxy::recoverStale(m_workingDir, detail) == desktop_proxy::Recovery::Failed)
            logWarn(kTag, "could not put back the system proxy a previous run left: " + detail);
        else if (!detail.empty())
            logInfo(kTag, detail);
    }
    desktop_proxy::Snapshot before = desktop_proxy::capture();
    if (before.empty()) {
        if (!g_toldNoDesktop.exchange(true))
            logInfo(kTag, "no desktop proxy settings here (neither GNOME nor KDE Plasma); the system proxy is left "
                          "unchanged");
        return false;
    }
    m_endpoint = {host, port};
    if (!m_workingDir.empty()) {
        auto record = std::make_unique<desktop_proxy::Record>(m_workingDir);
        if (!record->write(before, m_endpoint, error)) {
            logWarn(kTag, "could not record the system proxy before changing it (" + error +
                              "); the system proxy is left unchanged");
            return false;
        }
        m_record = std::move(record);
    }
    m_saved = std::move(before);
    m_active = true;
    if (!desktop_proxy::apply(m_saved, m_endpoint, error)) {
        logWarn(kTag, "could not change the desktop's proxy settings: " + error);
        restore();
        return false;
    }
    logInfo(kTag, "system proxy set to " + host + ":" + std::to_string(port));
    return true;
}

void SystemProxy::restore()
{
    if (!m_active)
        return;
    m_active = false;
    std::string error;
    if (desktop_proxy::putBack(m_saved, m_endpoint, error)) {
        if (m_record)
            m_record->release();
        logInfo(kTag, "system proxy restored");
    } else {
        // The record stays, so the next start tries again.
        logWarn(kTag, "could not restore the system proxy: " + error);
    }
    m_record.reset();
}

} // namespace kelmora::engine
