// A stand-in for the proxy core library, for the bridge's tests: it records every call in
// calls.txt in the working folder it was set up with, and fails on request:
//   start_error   start returns the file's content
//   setup_null    setup returns no text
//   version_null  getSingBoxVersion returns no text
//   flood_on_stop stop has a thread of its own write that many bytes of log lines to standard output
//                 and waits for it, as the real core does with the lines of the connections it cuts
//                 off; "stop stuck" is recorded when the writer has not finished after 60 s
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

std::string g_workingDir;
std::string g_result;

void record(const std::string& line) {
    std::ofstream(g_workingDir + "/calls.txt", std::ios::app) << line << '\n';
}

bool exists(const std::string& name) {
    return std::ifstream(g_workingDir + "/" + name).good();
}

std::string contentOf(const std::string& name) {
    std::ifstream in(g_workingDir + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) void kelmoraBridgeInit(void* hostData) {
    g_result = hostData != nullptr ? "init" : "init-null";
}

__attribute__((visibility("default"))) const char* setup(const char* baseDir, const char* workingDir,
                                                         const char* tempDir, const char* logLevel) {
    g_workingDir = workingDir;
    record(g_result);
    record(std::string("setup ") + baseDir + "|" + workingDir + "|" + tempDir + "|" + logLevel);
    return exists("setup_null") ? nullptr : "";
}

__attribute__((visibility("default"))) const char* start(const char* configPath) {
    record(std::string("start ") + configPath);
    g_result = exists("start_error") ? contentOf("start_error") : "";
    return g_result.c_str();
}

__attribute__((visibility("default"))) const char* stop() {
    record("stop");
    if (exists("flood_on_stop")) {
        const long total = std::stol(contentOf("flood_on_stop"));
        auto finished = std::make_shared<std::promise<void>>();
        std::future<void> done = finished->get_future();
        std::thread([total, finished] {
            std::string line;
            for (long written = 0, n = 0; written < total; written += static_cast<long>(line.size()), ++n) {
                line = "connection " + std::to_string(n) + " closed: the core is stopping\n";
                for (std::size_t at = 0; at < line.size();) {
                    const ssize_t count = ::write(STDOUT_FILENO, line.data() + at, line.size() - at);
                    if (count <= 0)
                        break;
                    at += static_cast<std::size_t>(count);
                }
            }
            const std::string end = "flood end\n";
            [[maybe_unused]] const ssize_t count = ::write(STDOUT_FILENO, end.data(), end.size());
            finished->set_value();
        }).detach();
        record(done.wait_for(std::chrono::seconds(60)) == std::future_status::ready ? "stop done" : "stop stuck");
    }
    return "";
}

__attribute__((visibility("default"))) const char* getSingBoxVersion() {
    record("version");
    return exists("version_null") ? nullptr : "test-core 1.0";
}
}
