#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include "linux/DesktopProxy.h"
#else
#include "win32/InternetProxy.h"
#endif

namespace kelmora::engine {

#ifndef _WIN32
namespace desktop_proxy = platform::desktop_proxy;
#else
namespace internet_proxy = platform::internet_proxy;
#endif

// Points the desktop's proxy settings at the inbound while the engine runs and puts back what was there before.
// On Linux these are GNOME's and KDE Plasma's settings (the platform layer's DesktopProxy, shared with the
// program): before the first change their values are recorded in the working folder, so that a start after a
// crash can put them back; without a desktop the engine carries on without a system proxy. On Windows they are
// the current user's Internet Settings in the registry (the platform layer's InternetProxy, recorded the same way).
class SystemProxy {
public:
    SystemProxy() = default;

    // The folder of the record of the values that were there before; "" keeps no record.
    void setWorkingDirectory(std::string folder) { m_workingDir = std::move(folder); }

    bool enable(const std::string& host, std::uint16_t port);
    // Restores the saved values; does nothing when enable() did not succeed.
    void restore();
    [[nodiscard]] bool active() const { return m_active; }

#ifdef _WIN32
    SystemProxy(const SystemProxy&) = delete;
    SystemProxy& operator=(const SystemProxy&) = delete;
    ~SystemProxy();

    // Puts back the settings that an active SystemProxy changed, without logging. For the library's unload at the
    // end of the process: Windows has ended every other thread by then, so the engine cannot be stopped.
    static void restoreAtExit();

private:
    bool putBack();

    bool m_active = false;
    internet_proxy::Snapshot m_saved;
    internet_proxy::Endpoint m_endpoint;
    std::unique_ptr<internet_proxy::Record> m_record;
    std::string m_workingDir;
#else
    SystemProxy(const SystemProxy&) = delete;
    SystemProxy& operator=(const SystemProxy&) = delete;
    ~SystemProxy();

private:
    std::string m_workingDir;
    bool m_active = false;
    desktop_proxy::Snapshot m_saved;
    desktop_proxy::Endpoint m_endpoint;
    std::unique_ptr<desktop_proxy::Record> m_record;
#endif
};

} // namespace kelmora::engine
