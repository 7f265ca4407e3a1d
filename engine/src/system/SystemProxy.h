#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kelmora::engine {

// Points the desktop's proxy settings at the inbound while the engine runs and puts back what was there before.
// On Linux these are GNOME's org.gnome.system.proxy settings, changed through gsettings; without a desktop the
// calls fail and the engine carries on without a system proxy. On Windows they are the current user's Internet
// Settings in the registry (SystemProxyWin32.cpp).
class SystemProxy {
public:
#ifdef _WIN32
    // Windows runs no program for this; the type keeps the engine's constructor the same on every system.
    using Runner = std::nullptr_t;
    static constexpr Runner runProgram = nullptr;
#else
    // Runs a program (argument vector, no shell) and returns its standard output; false when it fails.
    using Runner = std::function<bool(const std::vector<std::string>& arguments, std::string& output)>;
#endif

    explicit SystemProxy(Runner runner = runProgram);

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
    // A registry value as it was: its type and bytes, or its absence.
    struct SavedValue {
        const wchar_t* name;
        bool present = false;
        unsigned long type = 0;
        std::vector<unsigned char> data;
    };
    bool putBack();

    bool m_active = false;
    std::vector<SavedValue> m_saved;
#else
    static bool runProgram(const std::vector<std::string>& arguments, std::string& output);

private:
    bool get(const std::string& schema, const std::string& key, std::string& value);
    bool set(const std::string& schema, const std::string& key, const std::string& value);

    Runner m_runner;
    bool m_active = false;
    std::vector<std::pair<std::pair<std::string, std::string>, std::string>> m_saved;
#endif
};

} // namespace kelmora::engine
