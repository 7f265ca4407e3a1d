#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kelmora::engine {

// Points the desktop's proxy settings at the inbound while the engine runs and puts back what was there before.
// On Linux these are GNOME's org.gnome.system.proxy settings, changed through gsettings; without a desktop the
// calls fail and the engine carries on without a system proxy.
class SystemProxy {
public:
    // Runs a program (argument vector, no shell) and returns its standard output; false when it fails.
    using Runner = std::function<bool(const std::vector<std::string>& arguments, std::string& output)>;

    explicit SystemProxy(Runner runner = runProgram);

    bool enable(const std::string& host, std::uint16_t port);
    // Restores the saved values; does nothing when enable() did not succeed.
    void restore();
    [[nodiscard]] bool active() const { return m_active; }

    static bool runProgram(const std::vector<std::string>& arguments, std::string& output);

private:
    bool get(const std::string& schema, const std::string& key, std::string& value);
    bool set(const std::string& schema, const std::string& key, const std::string& value);

    Runner m_runner;
    bool m_active = false;
    std::vector<std::pair<std::pair<std::string, std::string>, std::string>> m_saved;
};

} // namespace kelmora::engine
