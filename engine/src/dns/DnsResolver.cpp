#include "dns/DnsResolver.h"

#include "common/Log.h"
#include "config/ConfigReader.h"
#include "outbound/Outbound.h"
#include "proto/DnsMessage.h"
#include "transport/Deadline.h"
#include "transport/Dialer.h"
#include "transport/HttpResponseHead.h"
#include "transport/SocketMark.h"
#include "transport/TlsOverStream.h"
#include "transport/TlsStream.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <optional>
#include <string_view>

namespace kelmora::engine {

namespace {

constexpr std::chrono::milliseconds kQueryTimeout{4000};
// A query that first opens a connection through a proxy or a TLS session.
constexpr std::chrono::milliseconds kStreamQueryTimeout{10000};
// A DNS message is at most 64 KiB; an HTTP answer's head adds a little.
constexpr std::size_t kMaxResponse = 65535 + 2 + HttpResponseHead::kMaxHead;
constexpr std::size_t kCacheLimit = 4096;
constexpr std::uint32_t kCacheMaxSeconds = 3600;

std::uint16_t randomId()
{
    std::uint16_t id = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&id), sizeof id);
    return id;
}

// The dot belongs to the suffix, so "a.localhost" matches and "notlocalhost" does not; the size
// check keeps a bare ".localhost" out.
bool isLocalhost(const std::string& name)
{
    static const std::string suffix = ".localhost";
    return name == "localhost" ||
           (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0);
}

std::string hostHeader(const DnsResolver::Server& server)
{
    std::string host = !server.name.empty() || server.address.is_v4() ? server.host() : "[" + server.host() + "]";
    return server.port == 443 ? host : host + ":" + std::to_string(server.port);
}

// A length-prefixed message (DNS over TCP and TLS): nothing while incomplete.
std::optional<bool> framedAnswer(const std::vector<std::uint8_t>& received, std::vector<std::uint8_t>& answer)
{
    if (received.size() < 2)
        return std::nullopt;
    std::size_t length = static_cast<std::size_t>(received[0] << 8 | received[1]);
    if (received.size() < 2 + length)
        return std::nullopt;
    answer.assign(received.begin() + 2, received.begin() + 2 + static_cast<long>(length));
    return true;
}

std::string lower(std::string_view text)
{
    std::string result(text);
    for (char& c : result)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

// The body of an HTTP/1.1 answer with status 200, sized by Content-Length, chunked, or ended by the close (`ended`):
// nothing while incomplete, false when it is not such an answer.
std::optional<bool> httpAnswer(const std::vector<std::uint8_t>& received, bool ended, std::vector<std::uint8_t>& answer)
{
    std::string_view text(reinterpret_cast<const char*>(received.data()), received.size());
    std::size_t headEnd = text.find("\r\n\r\n");
    if (headEnd == std::string_view::npos)
        return ended || text.size() > HttpResponseHead::kMaxHead ? std::optional<bool>(false) : std::nullopt;
    std::string head = lower(text.substr(0, headEnd + 2));
    if (HttpResponseHead::status(text.substr(0, headEnd + 4)) != 200)
        return false;
    std::string_view body = text.substr(headEnd + 4);
    auto field = [&head](const std::string& name) -> std::optional<std::string> {
        std::size_t at = head.find("\r\n" + name + ":");
        if (at == std::string::npos)
            return std::nullopt;
        std::size_t begin = at + 3 + name.size();
        std::size_t end = head.find("\r\n", begin);
        std::string value = head.substr(begin, end - begin);
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t") + 1);
        return value;
    };
    if (auto encoding = field("transfer-encoding")) {
        if (*encoding != "chunked")
            return false;
        std::vector<std::uint8_t> joined;
        std::size_t at = 0;
        while (true) {
            std::size_t lineEnd = body.find("\r\n", at);
            if (lineEnd == std::string_view::npos)
                return ended ? std::optional<bool>(false) : std::nullopt;
            std::size_t size = 0;
            std::string_view line = body.substr(at, lineEnd - at);
            auto [last, error] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
            if (error != std::errc() || (last != line.data() + line.size() && *last != ';') || size > 65535)
                return false;
            if (size == 0) {
                answer = std::move(joined);
                return true;
            }
            if (body.size() < lineEnd + 2 + size + 2)
                return ended ? std::optional<bool>(false) : std::nullopt;
            joined.insert(joined.end(), body.begin() + static_cast<long>(lineEnd + 2),
                          body.begin() + static_cast<long>(lineEnd + 2 + size));
            at = lineEnd + 2 + size + 2;
        }
    }
    if (auto length = field("content-length")) {
        std::size_t size = 0;
        auto [last, error] = std::from_chars(length->data(), length->data() + length->size(), size);
        if (error != std::errc() || last != length->data() + length->size() || size > 65535)
            return false;
        if (body.size() < size)
            return ended ? std::optional<bool>(false) : std::nullopt;
        answer.assign(body.begin(), body.begin() + static_cast<long>(size));
        return true;
    }
    if (!ended)
        return std::nullopt;
    answer.assign(body.begin(), body.end());
    return true;
}

} // namespace

DnsResolver::Server DnsResolver::parseServer(const std::string& text)
{
    Server server;
    if (text.empty() || text == "local")
        return server;
    std::string rest = text;
    server.kind = Kind::Udp;
    const std::pair<const char*, Kind> schemes[] = {
        {"udp://", Kind::Udp}, {"tcp://", Kind::Tcp}, {"tls://", Kind::Tls}, {"https://", Kind::Https}};
    bool schemed = false;
    for (const auto& [scheme, kind] : schemes) {
        std::string_view prefix(scheme);
        if (rest.compare(0, prefix.size(), prefix) == 0) {
            server.kind = kind;
            rest = rest.substr(prefix.size());
            schemed = true;
            break;
        }
    }
    if (!schemed && rest.find("://") != std::string::npos)
        throw ConfigError("dns: server \"" + text +
                          "\" is not supported (use an address, udp://, tcp://, tls:// or https://)");
    if (server.kind == Kind::Tls)
        server.port = 853;
    if (server.kind == Kind::Https) {
        server.port = 443;
        std::size_t slash = rest.find('/');
        server.path = slash == std::string::npos ? "/dns-query" : rest.substr(slash);
        rest = rest.substr(0, slash);
        for (char c : server.path) {
            if (static_cast<unsigned char>(c) <= ' ' || c == '?' || c == '#' || static_cast<unsigned char>(c) >= 0x7f)
                throw ConfigError("dns: bad path in \"" + text + "\"");
        }
    }
    std::string host = rest;
    std::size_t colon = rest.rfind(':');
    bool bracketed = !rest.empty() && rest.front() == '[';
    if (bracketed) {
        std::size_t close = rest.find(']');
        if (close == std::string::npos)
            throw ConfigError("dns: bad server address \"" + text + "\"");
        host = rest.substr(1, close - 1);
        if (close + 1 < rest.size() && rest[close + 1] != ':')
            throw ConfigError("dns: bad server address \"" + text + "\"");
        colon = close + 1 < rest.size() ? close + 1 : std::string::npos;
    } else if (colon != std::string::npos && rest.find(':') == colon) {
        host = rest.substr(0, colon);
    } else {
        colon = std::string::npos;
    }
    if (colon != std::string::npos) {
        unsigned port = 0;
        const char* begin = rest.data() + colon + 1;
        const char* end = rest.data() + rest.size();
        auto [last, ec] = std::from_chars(begin, end, port);
        if (ec != std::errc() || last != end || port == 0 || port > 65535)
            throw ConfigError("dns: bad server port in \"" + text + "\"");
        server.port = static_cast<std::uint16_t>(port);
    }
    error_code ec;
    server.address = boost::asio::ip::make_address(host, ec);
    if (!ec)
        return server;
    // A server reached over TLS may be given by name; it is resolved by the detour or by the system resolver.
    bool usableName = (server.kind == Kind::Tls || server.kind == Kind::Https) && !bracketed && !host.empty() &&
                      host.size() <= 253 && host.front() != '.' && host.front() != '-';
    for (char c : host)
        usableName = usableName && (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.');
    if (!usableName)
        throw ConfigError("dns: server \"" + text + "\" must be an IP address" +
                          (server.kind == Kind::Tls || server.kind == Kind::Https ? " or a name" : ""));
    server.address = boost::asio::ip::address();
    server.name = host;
    return server;
}

void DnsResolver::setServer(Server server, Outbound* detour)
{
    m_tls.reset();
    if (server.kind == Kind::Tls || server.kind == Kind::Https) {
        TlsOptions options;
        options.enabled = true;
        options.serverName = server.host();
        if (server.kind == Kind::Https)
            options.alpn = {"http/1.1"};
        m_tls = TlsStream::makeContext(options);
    }
    m_server = std::move(server);
    m_detour = detour;
}

void DnsResolver::pin(const std::string& name, std::vector<boost::asio::ip::address> addresses)
{
    std::lock_guard lock(m_cacheMutex);
    m_pinned[name] = std::move(addresses);
}

asio::awaitable<std::vector<std::uint8_t>> DnsResolver::exchange(std::span<const std::uint8_t> queryBytes,
                                                                 error_code& ec)
{
    if (m_server.kind == Kind::Tcp || m_server.kind == Kind::Tls || m_server.kind == Kind::Https)
        co_return co_await exchangeStream(queryBytes, ec);
    if (!m_detour)
        co_return co_await exchangeUdp(queryBytes, ec);
    Destination destination = Destination::fromHost(m_server.host(), m_server.port);
    std::shared_ptr<PacketConn> conn = co_await m_detour->dialPacket(destination, ec);
    if (!conn && ec == asio::error::operation_not_supported) {
        // An outbound without UDP still carries the query: a plain DNS server answers over TCP on the same port.
        ec = {};
        co_return co_await exchangeStream(queryBytes, ec);
    }
    if (!conn) {
        if (!ec)
            ec = asio::error::operation_not_supported;
        co_return std::vector<std::uint8_t>{};
    }
    std::vector<std::uint8_t> answer = co_await exchangePacket(*conn, destination, queryBytes, ec);
    conn->close();
    co_return answer;
}

asio::awaitable<std::vector<std::uint8_t>> DnsResolver::exchangePacket(PacketConn& conn, const Destination& destination,
                                                                       std::span<const std::uint8_t> queryBytes,
                                                                       error_code& ec)
{
    auto executor = co_await asio::this_coro::executor;
    // The first datagram back is the answer; the timer both limits the wait and is woken by the answer.
    auto state = std::make_shared<std::pair<std::vector<std::uint8_t>, bool>>();
    auto wake = std::make_shared<asio::steady_timer>(executor, kQueryTimeout);
    conn.start([state, wake](const Destination&, std::span<const std::uint8_t> payload) {
        if (state->second)
            return;
        state->first.assign(payload.begin(), payload.end());
        state->second = true;
        wake->cancel();
    });
    co_await conn.send(destination, queryBytes, ec);
    if (ec)
        co_return std::vector<std::uint8_t>{};
    if (!state->second)
        co_await wake->async_wait(kAwait);
    if (!state->second)
        ec = asio::error::timed_out;
    co_return std::move(state->first);
}

asio::awaitable<std::unique_ptr<Stream>> DnsResolver::openStream(error_code& ec)
{
    std::unique_ptr<Stream> stream;
    if (m_detour) {
        // Through a proxy the server's name, if it has one, is resolved at the far end.
        stream = co_await m_detour->dial(Destination::fromHost(m_server.host(), m_server.port), ec);
    } else {
        // Directly, a name is the system resolver's: this resolver would otherwise ask itself.
        DnsResolver system{Server{}};
        stream = co_await Dialer::connect(system, m_server.host(), m_server.port, ec);
    }
    if (!stream || ec || !m_tls)
        co_return stream;
    co_return co_await TlsOverStream::connect(std::move(stream), *m_tls, m_server.host(), ec);
}

asio::awaitable<std::vector<std::uint8_t>> DnsResolver::exchangeStream(std::span<const std::uint8_t> queryBytes,
                                                                       error_code& ec)
{
    auto executor = co_await asio::this_coro::executor;
    std::vector<std::uint8_t> answer;
    std::unique_ptr<Stream> stream;
    bool expired = false;
    Deadline deadline(executor, m_detour || m_tls ? kStreamQueryTimeout : kQueryTimeout, [&stream, &expired] {
        expired = true;
        if (stream)
            stream->close();
    });
    stream = co_await openStream(ec);
    if (expired)
        ec = asio::error::timed_out;
    if (!stream || ec) {
        if (!ec)
            ec = asio::error::not_connected;
        co_return answer;
    }
    std::vector<std::uint8_t> request;
    if (m_server.kind == Kind::Https) {
        std::string head = "POST " + m_server.path + " HTTP/1.1\r\nHost: " + hostHeader(m_server) +
                           "\r\nAccept: application/dns-message\r\nContent-Type: application/dns-message\r\n"
                           "Content-Length: " +
                           std::to_string(queryBytes.size()) + "\r\nConnection: close\r\n\r\n";
        request.assign(head.begin(), head.end());
        request.insert(request.end(), queryBytes.begin(), queryBytes.end());
    } else {
        request = {static_cast<std::uint8_t>(queryBytes.size() >> 8), static_cast<std::uint8_t>(queryBytes.size())};
        request.insert(request.end(), queryBytes.begin(), queryBytes.end());
    }
    co_await stream->write(asio::buffer(request), ec);
    std::vector<std::uint8_t> received;
    std::array<std::uint8_t, 4096> chunk{};
    for (bool ended = false; !ec || ended;) {
        std::optional<bool> complete =
            m_server.kind == Kind::Https ? httpAnswer(received, ended, answer) : framedAnswer(received, answer);
        if (complete || ended) {
            ec = complete && *complete ? error_code() : error_code(asio::error::invalid_argument);
            break;
        }
        if (received.size() > kMaxResponse) {
            ec = asio::error::message_size;
            break;
        }
        std::size_t count = co_await stream->readSome(asio::buffer(chunk), ec);
        received.insert(received.end(), chunk.begin(), chunk.begin() + static_cast<long>(count));
        // A TLS peer that closes without close_notify ends the answer as well: its length has been checked.
        ended = (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) && !expired;
    }
    if (expired)
        ec = asio::error::timed_out;
    stream->close();
    if (ec)
        answer.clear();
    co_return answer;
}

asio::awaitable<std::vector<std::uint8_t>> DnsResolver::exchangeUdp(std::span<const std::uint8_t> queryBytes,
                                                                    error_code& ec)
{
    auto executor = co_await asio::this_coro::executor;
    std::vector<std::uint8_t> answer;
    asio::ip::udp::socket socket(executor);
    Deadline deadline(executor, kQueryTimeout, [&socket] {
        error_code ignored;
        socket.close(ignored);
    });
    socket.open(m_server.address.is_v4() ? asio::ip::udp::v4() : asio::ip::udp::v6(), ec);
    if (!ec && !SocketMark::apply(socket))
        ec = error_code(errno, asio::error::get_system_category());
    if (!ec)
        socket.connect({m_server.address, m_server.port}, ec);
    if (ec)
        co_return answer;
    auto [sendError, sent] = co_await socket.async_send(asio::buffer(queryBytes.data(), queryBytes.size()), kAwait);
    (void)sent;
    if ((ec = sendError))
        co_return answer;
    answer.resize(4096);
    auto [receiveError, received] = co_await socket.async_receive(asio::buffer(answer), kAwait);
    ec = receiveError;
    answer.resize(received);
    if (deadline.expired())
        ec = asio::error::timed_out;
    co_return answer;
}

// Expired entries are removed only when their name is looked up again. A hit is never empty,
// because remember refuses empty lists.
bool DnsResolver::cached(const std::string& name, std::vector<boost::asio::ip::address>& addresses)
{
    std::lock_guard lock(m_cacheMutex);
    auto it = m_cache.find(name);
    if (it == m_cache.end())
        return false;
    if (it->second.expiry <= std::chrono::steady_clock::now()) {
        m_cache.erase(it);
        return false;
    }
    addresses = it->second.addresses;
    return true;
}

void DnsResolver::remember(const std::string& name, const std::vector<boost::asio::ip::address>& addresses,
                           std::uint32_t ttl)
{
    if (addresses.empty() || ttl == 0)
        return;
    std::lock_guard lock(m_cacheMutex);
    // A full cache is emptied as a whole instead of choosing entries to evict, which bounds memory
    // without tracking use.
    if (m_cache.size() >= kCacheLimit)
        m_cache.clear();
    // A time-to-live of 86400 seconds is cut to 3600, while one of 60 is kept as it is.
    auto lifetime = std::chrono::seconds(std::min<std::uint32_t>(ttl, kCacheMaxSeconds));
    m_cache[name] = {addresses, std::chrono::steady_clock::now() + lifetime};
}

asio::awaitable<std::vector<boost::asio::ip::address>>
DnsResolver::query(const std::string& name, std::uint16_t type, error_code& ec, bool& unreachable, std::uint32_t& ttl)
{
    std::vector<boost::asio::ip::address> addresses;
    std::vector<std::uint8_t> message;
    std::uint16_t id = randomId();
    if (!DnsMessage::buildQuery(id, name, type, message)) {
        ec = asio::error::host_not_found;
        co_return addresses;
    }
    std::vector<std::uint8_t> answer = co_await exchange(message, ec);
    if (ec) {
        unreachable = true;
        co_return addresses;
    }
    int rcode = 0;
    if (!DnsMessage::parseAnswer(answer, id, addresses, rcode, ttl)) {
        unreachable = true;
        ec = asio::error::no_recovery;
        co_return addresses;
    }
    if (rcode == 3)
        ec = asio::error::host_not_found;
    else if (rcode != 0)
        ec = asio::error::no_recovery;
    co_return addresses;
}

asio::awaitable<std::vector<boost::asio::ip::address>> DnsResolver::resolveSystem(const std::string& name,
                                                                                  error_code& ec)
{
    auto executor = co_await asio::this_coro::executor;
    asio::ip::tcp::resolver resolver(executor);
    auto [error, results] = co_await resolver.async_resolve(name, "", kAwait);
    ec = error;
    std::vector<boost::asio::ip::address> addresses;
    for (const auto& entry : results)
        addresses.push_back(entry.endpoint().address());
    co_return addresses;
}

asio::awaitable<std::vector<boost::asio::ip::address>> DnsResolver::resolve(const std::string& name, error_code& ec)
{
    ec = {};
    if (isLocalhost(name))
        co_return std::vector<boost::asio::ip::address>{asio::ip::address_v4::loopback(),
                                                        asio::ip::address_v6::loopback()};
    std::vector<boost::asio::ip::address> addresses;
    {
        std::lock_guard lock(m_cacheMutex);
        if (auto pinned = m_pinned.find(name); pinned != m_pinned.end())
            co_return pinned->second;
    }
    if (m_server.kind == Kind::Local)
        co_return co_await resolveSystem(name, ec);
    if (cached(name, addresses))
        co_return addresses;
    bool unreachable = false;
    std::uint32_t ttl = 0;
    addresses = co_await query(name, DnsMessage::kTypeA, ec, unreachable, ttl);
    if (!unreachable && !ec && addresses.empty())
        addresses = co_await query(name, DnsMessage::kTypeAaaa, ec, unreachable, ttl);
    if (unreachable && m_detour) {
        logWarn("dns",
                "server " + m_server.host() + " unreachable through " + m_detour->name() + " (" + ec.message() + ")");
        co_return std::vector<boost::asio::ip::address>{};
    }
    if (unreachable) {
        logWarn("dns", "server " + m_server.host() + " unreachable (" + ec.message() + "), using the system resolver");
        co_return co_await resolveSystem(name, ec);
    }
    if (!ec && addresses.empty())
        ec = asio::error::host_not_found;
    if (!ec)
        remember(name, addresses, ttl);
    co_return addresses;
}

} // namespace kelmora::engine
