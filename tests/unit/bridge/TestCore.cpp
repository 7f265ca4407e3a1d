// A stand-in for the proxy core library, for the bridge's tests: it records every call in
// calls.txt in the working folder it was set up with, and fails on request:
//   start_error   start returns the file's content
//   setup_null    setup returns no text
//   version_null  getSingBoxVersion returns no text
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string g_workingDir;
std::string g_result;

void record(const std::string& line) {
    std::ofstream(g_workingDir + "/calls.txt", std::ios::app) << line << '\n';
}

bool exists(const std::string& name) { return std::ifstream(g_workingDir + "/" + name).good(); }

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
    return "";
}

__attribute__((visibility("default"))) const char* getSingBoxVersion() {
    record("version");
    return exists("version_null") ? nullptr : "test-core 1.0";
}
}
