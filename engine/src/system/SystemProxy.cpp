#include "system/SystemProxy.h"

#include "common/Log.h"

#include <array>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelmora::engine {

namespace {

constexpr const char* kTag = "system-proxy";
const std::array<std::pair<const char*, const char*>, 7> kKeys{{
    {"org.gnome.system.proxy", "mode"},
    {"org.gnome.system.proxy.http", "host"},
    {"org.gnome.system.proxy.http", "port"},
    {"org.gnome.system.proxy.https", "host"},
    {"org.gnome.system.proxy.https", "port"},
    {"org.gnome.system.proxy.socks", "host"},
    {"org.gnome.system.proxy.socks", "port"},
}};

} // namespace

SystemProxy::SystemProxy(Runner runner) : m_runner(std::move(runner)) {}

bool SystemProxy::get(const std::string& schema, const std::string& key, std::string& value)
{
    if (!m_runner({"gsettings", "get", schema, key}, value))
        return false;
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
        value.pop_back();
    return true;
}

bool SystemProxy::set(const std::string& schema, const std::string& key, const std::string& value)
{
    std::string ignored;
    return m_runner({"gsettings", "set", schema, key, value}, ignored);
}

bool SystemProxy::enable(const std::string& host, std::uint16_t port)
{
    m_saved.clear();
    for (const auto& [schema, key] : kKeys) {
        std::string value;
        if (!get(schema, key, value)) {
            logWarn(kTag, "GNOME proxy settings are not available; the system proxy is left unchanged");
            return false;
        }
        m_saved.push_back({{schema, key}, value});
    }
    std::string portText = std::to_string(port);
    bool ok = set("org.gnome.system.proxy.http", "host", host) && set("org.gnome.system.proxy.http", "port", portText) &&
              set("org.gnome.system.proxy.https", "host", host) &&
              set("org.gnome.system.proxy.https", "port", portText) &&
              set("org.gnome.system.proxy.socks", "host", host) &&
              set("org.gnome.system.proxy.socks", "port", portText) && set("org.gnome.system.proxy", "mode", "manual");
    m_active = true;
    if (!ok) {
        logWarn(kTag, "could not change GNOME proxy settings");
        restore();
        return false;
    }
    logInfo(kTag, "system proxy set to " + host + ":" + portText);
    return true;
}

void SystemProxy::restore()
{
    if (!m_active)
        return;
    m_active = false;
    // The mode goes back last, so the desktop never points at a half-restored proxy.
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it)
        set(it->first.first, it->first.second, it->second);
    logInfo(kTag, "system proxy restored");
}

bool SystemProxy::runProgram(const std::vector<std::string>& arguments, std::string& output)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return false;
    pid_t child = fork();
    if (child < 0) {
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        return false;
    }
    if (child == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0)
            dup2(null, STDERR_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    ::close(pipeEnds[1]);
    output.clear();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd descriptor{pipeEnds[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&descriptor, 1, static_cast<int>(left.count())) <= 0) {
            kill(child, SIGKILL);
            break;
        }
        char chunk[512];
        ssize_t count = read(pipeEnds[0], chunk, sizeof chunk);
        if (count <= 0)
            break;
        output.append(chunk, static_cast<std::size_t>(count));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace kelmora::engine
