// The C entries of libcore: the only symbols the library exports.

#include "Engine.h"
#include "EngineVersion.h"
#include "common/Log.h"
#include "config/ConfigReader.h"

#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#ifdef _WIN32
#define KELMORA_EXPORT extern "C" __declspec(dllexport)
#else
#define KELMORA_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

using namespace kelmora::engine;

std::mutex g_mutex;
std::unique_ptr<Engine> g_engine;
std::string g_workingDir;
// Each entry's returned text stays valid until the next call of the same entry.
std::string g_setupResult;
std::string g_startResult;
std::string g_stopResult;
std::string g_versionResult;

void stopAtExit()
{
#ifdef _WIN32
    // A DLL's exit functions run while Windows unloads it, after it has ended every other thread of the process and
    // under the loader's lock: the engine's threads can be neither stopped nor joined. The desktop's proxy settings
    // are put back; the sockets end with the process.
    SystemProxy::restoreAtExit();
    (void)g_engine.release();
#else
    std::lock_guard lock(g_mutex);
    if (g_engine)
        g_engine->stop();
#endif
}

} // namespace

KELMORA_EXPORT void kelmoraBridgeInit(void* /*hostData*/)
{
    // The host registers nothing with the engine; the entry exists so the bridge's set-up order holds.
}

KELMORA_EXPORT const char* setup(const char* baseDir, const char* workingDir, const char* tempDir,
                                 const char* logLevel)
{
    std::lock_guard lock(g_mutex);
    (void)baseDir;
    (void)tempDir;
    g_workingDir = workingDir ? workingDir : "";
    LogLevel level = LogLevel::Info;
    if (logLevel && Log::parseLevel(logLevel, level))
        Log::shared().setLevel(level);
    static bool registered = false;
    if (!registered) {
        std::atexit(stopAtExit);
        registered = true;
    }
    g_setupResult.clear();
    return g_setupResult.c_str();
}

KELMORA_EXPORT const char* start(const char* configPath)
{
    std::lock_guard lock(g_mutex);
    try {
        if (!configPath || !*configPath)
            throw ConfigError("start: no configuration path");
        Config config = ConfigReader::readFile(configPath);
        if (!g_engine)
            g_engine = std::make_unique<Engine>();
        g_engine->start(config);
        g_startResult.clear();
    } catch (const std::exception& error) {
        g_startResult = error.what();
        logError("sing-box", "start: " + g_startResult);
    }
    return g_startResult.c_str();
}

KELMORA_EXPORT const char* stop(void)
{
    std::lock_guard lock(g_mutex);
    try {
        if (g_engine)
            g_engine->stop();
        g_stopResult.clear();
    } catch (const std::exception& error) {
        g_stopResult = error.what();
    }
    return g_stopResult.c_str();
}

KELMORA_EXPORT const char* getSingBoxVersion(void)
{
    std::lock_guard lock(g_mutex);
    g_versionResult = std::string(kEngineName) + " " + kEngineVersion + " (sing-box " + kDocumentFormat +
                      " configuration)";
    return g_versionResult.c_str();
}
