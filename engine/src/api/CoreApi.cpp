// The C entries of libcore: the only symbols the library exports.

#include "Engine.h"
#include "EngineVersion.h"
#include "common/Log.h"
#include "config/ConfigReader.h"
#include "probe/UrlTester.h"

#include <atomic>
#include <cstdint>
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

KELMORA_EXPORT const char* setup(const char* baseDir, const char* workingDir, const char* tempDir, const char* logLevel)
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
        // The document lives in the working folder; a host that named none keeps the record beside the document.
        std::string folder = g_workingDir;
        if (folder.empty()) {
            folder = configPath;
            const auto slash = folder.find_last_of("/\\");
            folder = slash == std::string::npos ? "." : folder.substr(0, slash);
        }
        g_engine->setWorkingDirectory(folder);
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
    g_versionResult =
        std::string(kEngineName) + " " + kEngineVersion + " (sing-box " + kDocumentFormat + " configuration)";
    return g_versionResult.c_str();
}

// Called once per outbound of a urlTest request, on the thread that called urlTest: `delayMs` is the delay in
// milliseconds when `error` is empty; otherwise `error` is "timeout" or "error" and `delayMs` is -1.
using KelmoraUrlTestCallback = void (*)(void* context, int index, int delayMs, const char* error);

// Tests the delay through each outbound of `request` (see UrlTester::run) and returns when all are done: "" then,
// why the request was refused, or "url test: cancelled" when cancelUrlTest ended it. Independent of the running
// engine, and callable from any thread, also several at once; the returned text belongs to the calling thread until
// its next urlTest call.
KELMORA_EXPORT const char* urlTest(const char* request, KelmoraUrlTestCallback callback, void* context)
{
    thread_local std::string result;
    try {
        if (!request || !callback)
            throw ConfigError("url test: no request");
        bool done = UrlTester::run(request, [callback, context](std::size_t index, const UrlTestResult& outcome) {
            callback(context, static_cast<int>(index), outcome.delayMs, outcome.error.c_str());
        });
        result = done ? "" : "url test: cancelled";
    } catch (const std::exception& error) {
        result = error.what();
    }
    return result.c_str();
}

// Ends the urlTest whose request has this "test_id", from any thread: at once while it runs, or as soon as it
// begins. The outbounds without a result by then get none.
KELMORA_EXPORT void cancelUrlTest(const char* testId)
{
    if (testId)
        UrlTester::cancel(testId);
}

// The payload bytes of the running document since its start (uplink: from the clients; downlink: to them); after
// a stop, those of the last run; zero before any.
KELMORA_EXPORT void getTraffic(std::uint64_t* uplink, std::uint64_t* downlink)
{
    // Asked once a second from the interface thread: while a start or a stop holds the engine, the figures of the
    // last answer come back instead of waiting for it.
    static std::atomic<std::uint64_t> lastUp{0};
    static std::atomic<std::uint64_t> lastDown{0};
    {
        std::unique_lock lock(g_mutex, std::try_to_lock);
        if (lock.owns_lock()) {
            lastUp = g_engine ? g_engine->traffic().uplink.load(std::memory_order_relaxed) : 0;
            lastDown = g_engine ? g_engine->traffic().downlink.load(std::memory_order_relaxed) : 0;
        }
    }
    const std::uint64_t up = lastUp;
    const std::uint64_t down = lastDown;
    if (uplink)
        *uplink = up;
    if (downlink)
        *downlink = down;
}
