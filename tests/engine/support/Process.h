#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace kelmora::engine::test {

struct ProcessResult {
    int exitCode = -1;
    std::string output;
};

// Runs a program (argument vector, no shell) to its end or until the time limit, capturing standard output.
ProcessResult runProcess(const std::vector<std::string>& arguments,
                         std::chrono::milliseconds limit = std::chrono::seconds(30));

// A child process kept running in the background (a test server), killed when this object goes.
class BackgroundProcess {
public:
    explicit BackgroundProcess(const std::vector<std::string>& arguments, const std::string& logPath = "/dev/null");
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;
    [[nodiscard]] bool running() const;
    [[nodiscard]] int pid() const { return m_pid; }

private:
    int m_pid = -1;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
unsigned short freePort();
// Waits until something accepts connections on 127.0.0.1:port.
bool waitForPort(unsigned short port, std::chrono::milliseconds limit = std::chrono::seconds(10));
// The whole file, or nothing when it cannot be read.
std::string readFile(const std::string& path);
// A fresh temporary folder, removed by the caller's TempDir.
class TempDir {
public:
    TempDir();
    ~TempDir();
    [[nodiscard]] const std::string& path() const { return m_path; }
    [[nodiscard]] std::string file(const std::string& name) const { return m_path + "/" + name; }
    void write(const std::string& name, const std::string& content) const;

private:
    std::string m_path;
};

} // namespace kelmora::engine::test
