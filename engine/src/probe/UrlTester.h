#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace kelmora::engine {

// How one outbound fared: the delay in milliseconds, or an error word ("timeout", "error") with the reason.
struct UrlTestResult {
    int delayMs = -1;
    std::string error;
    std::string reason;
};

// Measures the delay through single outbounds: an HTTP(S) GET of a test address through the outbound alone (no
// route rules, no inbound), timed from the start of the dial to the response's status line. Everything runs on an
// event loop of the calling thread, apart from any running engine, with at most `concurrency` tests at a time.
class UrlTester {
public:
    static constexpr int kDefaultConcurrency = 16;
    static constexpr int kMaxConcurrency = 64;
    static constexpr std::chrono::milliseconds kDefaultTimeout{5000};

    // `request`: {"url": "http[s]://host[:port][/path]", "outbounds": [outbound, ...], "concurrency": n,
    // "timeout_ms": n, "test_id": "name"}, each outbound as a document's "outbounds" entry. `onResult` gets each
    // outbound's index and result as it completes, on the calling thread. Throws ConfigError for a malformed
    // request; an outbound that cannot be served is that outbound's "error". False when the run was cancelled:
    // the outbounds without a result by then get none.
    static bool run(const std::string& request, const std::function<void(std::size_t, const UrlTestResult&)>& onResult);

    // Ends the run whose request names `testId` at once, from any thread; a run that has not begun yet ends as soon
    // as it begins.
    static void cancel(const std::string& testId);

    // The parts of a test address; throws ConfigError unless it is an absolute http or https URL.
    struct Target {
        bool https = false;
        std::string host;
        std::uint16_t port = 0;
        std::string path;
        std::string hostHeader;
    };
    static Target parseUrl(const std::string& url);
};

} // namespace kelmora::engine
