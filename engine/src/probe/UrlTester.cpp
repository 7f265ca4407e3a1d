#include "probe/UrlTester.h"

#include "common/Log.h"
#include "config/ConfigReader.h"
#include "dns/DnsResolver.h"
#include "outbound/OutboundFactory.h"
#include "proto/Destination.h"
#include "transport/TlsOverStream.h"
#include "transport/TlsStream.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

namespace kelmora::engine {

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxHead = 16 * 1024;

[[noreturn]] void refuse(const std::string& reason)
{
    throw ConfigError("url test: " + reason);
}

// Everything the tests of one call share; lives on the calling thread's event loop.
struct Batch {
    UrlTester::Target target;
    std::chrono::milliseconds timeout{UrlTester::kDefaultTimeout};
    std::vector<std::string> outbounds; // each as JSON text, read when its test starts
    std::shared_ptr<asio::ssl::context> tls;
    DnsResolver resolver{DnsResolver::Server{}};
    std::size_t next = 0;
    const std::function<void(std::size_t, const UrlTestResult&)>* onResult = nullptr;
};

UrlTestResult failure(const std::string& word, const std::string& reason)
{
    return {-1, word, reason};
}

// Dials through the outbound, sends the request and waits for the status line.
asio::awaitable<UrlTestResult> request(Batch& batch, Outbound& outbound)
{
    const UrlTester::Target& target = batch.target;
    Clock::time_point started = Clock::now();
    error_code ec;
    std::unique_ptr<Stream> stream = co_await outbound.dial(Destination::fromHost(target.host, target.port), ec);
    if (!stream)
        co_return failure("error", "dial: " + (ec ? ec.message() : std::string("no stream")));
    if (target.https) {
        stream = co_await TlsOverStream::connect(std::move(stream), *batch.tls, target.host, ec);
        if (!stream)
            co_return failure("error", "tls: " + ec.message());
    }
    std::string head = "GET " + target.path + " HTTP/1.1\r\nHost: " + target.hostHeader +
                       "\r\nUser-Agent: kelmora\r\nAccept: */*\r\nConnection: close\r\n\r\n";
    co_await stream->write(asio::buffer(head), ec);
    if (ec)
        co_return failure("error", "write: " + ec.message());
    std::string answer;
    char chunk[2048];
    while (answer.find("\r\n") == std::string::npos) {
        std::size_t count = co_await stream->readSome(asio::buffer(chunk), ec);
        if (count == 0)
            co_return failure("error", "no response: " + (ec ? ec.message() : std::string("closed")));
        answer.append(chunk, count);
        if (answer.size() > kMaxHead)
            co_return failure("error", "no status line");
    }
    int status = 0;
    bool valid = answer.rfind("HTTP/1.", 0) == 0 && answer.size() >= 12 && answer[8] == ' ' &&
                 std::from_chars(answer.data() + 9, answer.data() + 12, status).ptr == answer.data() + 12 &&
                 status >= 100;
    stream->close();
    if (!valid)
        co_return failure("error", "not an HTTP response");
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    co_return UrlTestResult{static_cast<int>(std::max<long long>(elapsed.count(), 0)), "", ""};
}

asio::awaitable<UrlTestResult> testOne(Batch& batch, std::size_t index)
{
    std::unique_ptr<Outbound> outbound;
    try {
        OutboundOptions options = ConfigReader::readSingleOutbound(batch.outbounds[index]);
        static const char* const servers[] = {"shadowsocks", "trojan", "vless", "vmess"};
        if (std::find(std::begin(servers), std::end(servers), options.type) == std::end(servers))
            co_return failure("error", "outbound type \"" + options.type + "\" has no server to test");
        outbound = OutboundFactory::create(options, batch.resolver);
    } catch (const std::exception& error) {
        co_return failure("error", error.what());
    }
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, batch.timeout);
    // Whichever ends first wins; the other is cancelled, which closes its sockets.
    std::variant<UrlTestResult, std::tuple<error_code>> outcome =
        co_await (request(batch, *outbound) || timer.async_wait(kAwait));
    if (outcome.index() == 0)
        co_return std::get<0>(std::move(outcome));
    co_return failure("timeout", "no response within " + std::to_string(batch.timeout.count()) + " ms");
}

asio::awaitable<void> worker(std::shared_ptr<Batch> batch)
{
    while (batch->next < batch->outbounds.size()) {
        std::size_t index = batch->next++;
        UrlTestResult result;
        try {
            result = co_await testOne(*batch, index);
        } catch (const std::exception& error) {
            result = failure("error", error.what());
        }
        if (!result.error.empty())
            logInfo("urltest", "outbound " + std::to_string(index) + ": " + result.error + ": " + result.reason);
        (*batch->onResult)(index, result);
    }
}

// The runs that can be cancelled, by their "test_id", and the names cancelled before their run began.
struct Cancellations {
    struct Run {
        asio::io_context* io;
        bool cancelled = false;
    };
    std::mutex mutex;
    std::multimap<std::string, Run*> running;
    std::deque<std::string> early; // a name whose run never comes stays only until newer ones push it out

    static Cancellations& shared()
    {
        static Cancellations cancellations;
        return cancellations;
    }
};

// Enters a run into Cancellations for its lifetime.
class CancellableRun {
public:
    CancellableRun(std::string testId, asio::io_context& io) : m_testId(std::move(testId)), m_run{&io}
    {
        if (m_testId.empty())
            return;
        Cancellations& all = Cancellations::shared();
        std::lock_guard lock(all.mutex);
        if (auto early = std::find(all.early.begin(), all.early.end(), m_testId); early != all.early.end()) {
            all.early.erase(early);
            m_run.cancelled = true;
            return;
        }
        m_entry = all.running.emplace(m_testId, &m_run);
        m_entered = true;
    }
    ~CancellableRun()
    {
        if (!m_entered)
            return;
        Cancellations& all = Cancellations::shared();
        std::lock_guard lock(all.mutex);
        all.running.erase(m_entry);
    }
    CancellableRun(const CancellableRun&) = delete;
    CancellableRun& operator=(const CancellableRun&) = delete;

    [[nodiscard]] bool cancelled()
    {
        std::lock_guard lock(Cancellations::shared().mutex);
        return m_run.cancelled;
    }

private:
    std::string m_testId;
    Cancellations::Run m_run;
    std::multimap<std::string, Cancellations::Run*>::iterator m_entry;
    bool m_entered = false;
};

} // namespace

void UrlTester::cancel(const std::string& testId)
{
    constexpr std::size_t kEarlyNames = 64;
    Cancellations& all = Cancellations::shared();
    std::lock_guard lock(all.mutex);
    auto [first, last] = all.running.equal_range(testId);
    if (first == last) {
        all.early.push_back(testId);
        if (all.early.size() > kEarlyNames)
            all.early.pop_front();
        return;
    }
    // Stopping the loop ends the run; destroying it closes the sockets of the tests still under way.
    for (auto it = first; it != last; ++it) {
        it->second->cancelled = true;
        it->second->io->stop();
    }
}

UrlTester::Target UrlTester::parseUrl(const std::string& url)
{
    Target target;
    std::string rest;
    if (url.rfind("https://", 0) == 0) {
        target.https = true;
        rest = url.substr(8);
    } else if (url.rfind("http://", 0) == 0) {
        rest = url.substr(7);
    } else {
        refuse("the address must start with http:// or https://");
    }
    std::size_t slash = rest.find_first_of("/?#");
    std::string authority = rest.substr(0, slash);
    target.path = slash == std::string::npos ? "/" : rest.substr(slash);
    if (std::size_t hash = target.path.find('#'); hash != std::string::npos)
        target.path.erase(hash);
    if (target.path.empty() || target.path.front() != '/')
        target.path.insert(0, "/");
    if (authority.find('@') != std::string::npos)
        refuse("user information in the address is not supported");
    target.hostHeader = authority;
    std::string portText;
    if (!authority.empty() && authority.front() == '[') {
        std::size_t close = authority.find(']');
        if (close == std::string::npos)
            refuse("unterminated IPv6 address");
        target.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':')
                refuse("bad host");
            portText = authority.substr(close + 2);
        }
    } else {
        std::size_t colon = authority.find(':');
        target.host = authority.substr(0, colon);
        if (colon != std::string::npos)
            portText = authority.substr(colon + 1);
    }
    if (target.host.empty())
        refuse("no host in the address");
    target.port = target.https ? 443 : 80;
    if (!portText.empty()) {
        unsigned value = 0;
        auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
        if (error != std::errc() || end != portText.data() + portText.size() || value == 0 || value > 65535)
            refuse("bad port \"" + portText + "\"");
        target.port = static_cast<std::uint16_t>(value);
    }
    return target;
}

bool UrlTester::run(const std::string& request, const std::function<void(std::size_t, const UrlTestResult&)>& onResult)
{
    Json json = Json::parse(request, nullptr, false);
    if (!json.is_object())
        refuse("the request is not a JSON object");
    auto batch = std::make_shared<Batch>();
    const Json* url = json.contains("url") ? &json["url"] : nullptr;
    if (!url || !url->is_string())
        refuse("\"url\" is required");
    batch->target = parseUrl(url->get<std::string>());
    int concurrency = kDefaultConcurrency;
    if (json.contains("concurrency")) {
        if (!json["concurrency"].is_number_integer() || json["concurrency"].get<long long>() < 1)
            refuse("\"concurrency\" must be a positive whole number");
        concurrency = static_cast<int>(std::min<long long>(json["concurrency"].get<long long>(), kMaxConcurrency));
    }
    if (json.contains("timeout_ms")) {
        if (!json["timeout_ms"].is_number_integer() || json["timeout_ms"].get<long long>() < 1)
            refuse("\"timeout_ms\" must be a positive whole number");
        batch->timeout = std::chrono::milliseconds(std::min<long long>(json["timeout_ms"].get<long long>(), 600000));
    }
    std::string testId;
    if (json.contains("test_id")) {
        if (!json["test_id"].is_string())
            refuse("\"test_id\" must be a text");
        testId = json["test_id"].get<std::string>();
    }
    if (!json.contains("outbounds") || !json["outbounds"].is_array())
        refuse("\"outbounds\" must be a list");
    batch->outbounds.reserve(json["outbounds"].size());
    for (const Json& outbound : json["outbounds"])
        batch->outbounds.push_back(outbound.dump());
    json = Json(); // the parsed request takes several times the room of its text: not kept for the run
    if (batch->target.https)
        batch->tls = TlsStream::makeContext(TlsOptions{});
    batch->onResult = &onResult;

    asio::io_context io(1);
    CancellableRun cancellable(testId, io);
    if (cancellable.cancelled())
        return false;
    std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(concurrency), batch->outbounds.size());
    for (std::size_t i = 0; i < workers; ++i)
        asio::co_spawn(io, worker(batch), asio::detached);
    io.run();
    return !cancellable.cancelled();
}

} // namespace kelmora::engine
