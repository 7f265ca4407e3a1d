#include "system/SystemProxy.h"

#include "common/Log.h"

#include <atomic>

namespace kelmora::engine {

namespace {

constexpr const char* kTag = "system-proxy";

// The one SystemProxy whose settings are in force, for restoreAtExit. The engine keeps one.
std::atomic<SystemProxy*> g_active{nullptr};

} // namespace

SystemProxy::~SystemProxy()
{
    SystemProxy* self = this;
    g_active.compare_exchange_strong(self, nullptr);
}

bool SystemProxy::enable(const std::string& host, std::uint16_t port)
{
    restore();
    std::string error;
    if (!m_workingDir.empty()) {
        // A proxy that a killed run left on our endpoint is put back first, so the record below is of the user's
        // own settings and never of a stale copy of ours.
        std::string detail;
        if (internet_proxy::recoverStale(m_workingDir, detail) == internet_proxy::Recovery::Failed)
            logWarn(kTag, "could not put back the system proxy a previous run left: " + detail);
        else if (!detail.empty())
            logInfo(kTag, detail);
    }
    internet_proxy::Snapshot before;
    if (!internet_proxy::capture(before, error)) {
        logWarn(kTag, "the Internet Settings of the current user cannot be read; the system proxy is left unchanged");
        return false;
    }
    m_endpoint = {host, port};
    if (!m_workingDir.empty()) {
        auto record = std::make_unique<internet_proxy::Record>(m_workingDir);
        if (!record->write(before, m_endpoint, error)) {
            logWarn(kTag, "could not record the system proxy before changing it (" + error +
                              "); the system proxy is left unchanged");
            return false;
        }
        m_record = std::move(record);
    }
    m_saved = std::move(before);
    m_active = true;
    if (!internet_proxy::apply(m_endpoint, error)) {
        logWarn(kTag, "could not change the Internet Settings of the current user");
        restore();
        return false;
    }
    g_active = this;
    logInfo(kTag, "system proxy set to " + host + ":" + std::to_string(port));
    return true;
}

bool SystemProxy::putBack()
{
    std::string error;
    return internet_proxy::putBack(m_saved, m_endpoint, error);
}

void SystemProxy::restore()
{
    if (!m_active)
        return;
    m_active = false;
    SystemProxy* self = this;
    g_active.compare_exchange_strong(self, nullptr);
    if (putBack()) {
        if (m_record)
            m_record->release();
        logInfo(kTag, "system proxy restored");
    } else {
        // The record stays, so the next start tries again.
        logWarn(kTag, "could not restore the Internet Settings of the current user");
    }
    m_record.reset();
}

void SystemProxy::restoreAtExit()
{
    // No logging: a thread that Windows ended may have held the log's lock.
    if (SystemProxy* proxy = g_active.exchange(nullptr)) {
        proxy->m_active = false;
        if (proxy->putBack() && proxy->m_record)
            proxy->m_record->release();
    }
}

} // namespace kelmora::engine
