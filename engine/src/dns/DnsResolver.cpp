/*
 * Turns a host name into addresses from a chain of sources: loopback for localhost names, then the
 * cache, the configured DNS server and the system resolver. resolve drives the chain, query builds
 * and parses one message, and exchange carries it over a socket opened for that call alone.
 * Failures come in two sorts: a server that gives no usable answer raises the unreachable flag and
 * leads to the system resolver, while an error code sent by the server is final. The cache sits
 * behind a mutex and holds only answers of the configured server.
 */
#include "dns/DnsResolver.h"

#include "common/Log.h"
#include "config/ConfigReader.h"
#include "proto/DnsMessage.h"
#include "transport/Deadline.h"
#include "transport/SocketMark.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <openssl/rand.h>

#include <algorithm>
#include <charconv>

namespace kelmora::engine {

namespace {

constexpr std::chrono::milliseconds kQueryTimeout{4000};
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

} // namespace

DnsResolver::Server DnsResolver::parseServer(const std::string& text)
{
    Server server;
    // The defaults of Server stand here: Kind::Local, with no address set.
    if (text.empty() || text == "local")
        return server;
    std::string rest = text;
    server.kind = Kind::Udp;
    if (rest.rfind("udp://", 0) == 0) {
        rest = rest.substr(6);
    } else if (rest.rfind("tcp://", 0) == 0) {
        server.kind = Kind::Tcp;
        rest = rest.substr(6);
    } else if (rest.find("://") != std::string::npos) {
        throw ConfigError("dns: server \"" + text + "\" is not supported (use an address, udp:// or tcp://)");
    }
    // Splits host from port. Until a port is found, host is the whole text and server.port keeps
    // its default of 53.
    std::string host = rest;
    std::size_t colon = rest.rfind(':');
    bool bracketed = !rest.empty() && rest.front() == '[';
    if (bracketed) {
        std::size_t close = rest.find(']');
        if (close == std::string::npos)
            throw ConfigError("dns: bad server address \"" + text + "\"");
        host = rest.substr(1, close - 1);
        // For "[::1]:5353" close is 4, so host is "::1" and colon becomes 5, where the port
        // parsing below picks up.
        colon = close + 1 < rest.size() && rest[close + 1] == ':' ? close + 1 : std::string::npos;
    } else if (colon != std::string::npos && rest.find(':') == colon) {
        host = rest.substr(0, colon);
    } else {
        // With several colons and no brackets the text is a bare IPv6 address such as
        // "2001:db8::1", whose last colon must not be taken for a port separator.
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
    // make_address does no lookup, so a host name is refused here: resolving it would need the
    // very server being configured.
    server.address = boost::asio::ip::make_address(host, ec);
    if (ec)
        throw ConfigError("dns: server \"" + text + "\" must be an IP address");
    return server;
}

// Each call opens its own socket and bounds the whole exchange with one deadline. Callers must
// check ec before using the bytes, since a failed TCP body read still returns a buffer of the
// announced size.
asio::awaitable<std::vector<std::uint8_t>> DnsResolver::exchange(std::span<const std::uint8_t> queryBytes,
                                                                 error_code& ec)
{
    auto executor = co_await asio::this_coro::executor;
    std::vector<std::uint8_t> answer;
    if (m_server.kind == Kind::Tcp) {
        asio::ip::tcp::socket socket(executor);
        // Closing the socket makes the pending operation complete with an error, which resumes the
        // coroutine. The deadline is declared after the socket so that it is destroyed first,
        // while the captured reference is still valid.
        Deadline deadline(executor, kQueryTimeout, [&socket] {
            error_code ignored;
            socket.close(ignored);
        });
        socket.open(m_server.address.is_v4() ? asio::ip::tcp::v4() : asio::ip::tcp::v6(), ec);
        // Needs an open descriptor and must come before connect, so that it already holds for the
        // first packet. errno is read at once, before another call can change it.
        if (!ec && !SocketMark::apply(socket))
            ec = error_code(errno, asio::error::get_system_category());
        if (ec)
            co_return answer;
        auto [connectError] = co_await socket.async_connect({m_server.address, m_server.port}, kAwait);
        if ((ec = connectError))
            co_return answer;
        // DNS over TCP puts a two-byte length, high byte first, before each message: a query of
        // 300 bytes starts with 1 and 44.
        std::vector<std::uint8_t> framed(2 + queryBytes.size());
        framed[0] = static_cast<std::uint8_t>(queryBytes.size() >> 8);
        framed[1] = static_cast<std::uint8_t>(queryBytes.size() & 0xff);
        std::copy(queryBytes.begin(), queryBytes.end(), framed.begin() + 2);
        auto [writeError, written] = co_await asio::async_write(socket, asio::buffer(framed), kAwait);
        (void)written;
        if ((ec = writeError))
            co_return answer;
        std::uint8_t length[2];
        auto [readError, count] = co_await asio::async_read(socket, asio::buffer(length), kAwait);
        (void)count;
        if ((ec = readError))
            co_return answer;
        answer.resize(static_cast<std::size_t>(length[0] << 8 | length[1]));
        auto [bodyError, bodyCount] = co_await asio::async_read(socket, asio::buffer(answer), kAwait);
        (void)bodyCount;
        ec = bodyError;
        co_return answer;
    }
    asio::ip::udp::socket socket(executor);
    Deadline deadline(executor, kQueryTimeout, [&socket] {
        error_code ignored;
        socket.close(ignored);
    });
    socket.open(m_server.address.is_v4() ? asio::ip::udp::v4() : asio::ip::udp::v6(), ec);
    if (!ec && !SocketMark::apply(socket))
        ec = error_code(errno, asio::error::get_system_category());
    // Connecting a UDP socket sends nothing; it fixes the peer, so the kernel drops datagrams from
    // other senders.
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
    // The close done by the deadline surfaces as an aborted operation; this turns it into a
    // timeout, which is what the caller logs.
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

// Only ever raises unreachable and never clears it, so the caller must start it at false.
asio::awaitable<std::vector<boost::asio::ip::address>> DnsResolver::query(const std::string& name, std::uint16_t type,
                                                                          error_code& ec, bool& unreachable,
                                                                          std::uint32_t& ttl)
{
    std::vector<boost::asio::ip::address> addresses;
    std::vector<std::uint8_t> message;
    std::uint16_t id = randomId();
    // A name that cannot be encoded is reported as not found without raising unreachable, so the
    // system resolver is not tried.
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
    // An answer that does not parse counts as no answer at all and also leads to the fallback.
    if (!DnsMessage::parseAnswer(answer, id, addresses, rcode, ttl)) {
        unreachable = true;
        ec = asio::error::no_recovery;
        co_return addresses;
    }
    // Code 3 is the DNS reply for a name that does not exist. Other codes, such as 2 for a server
    // failure, become no_recovery; in both cases the server did answer, so unreachable stays
    // false.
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
    // System results bypass the cache, both here and in the fallback below.
    if (m_server.kind == Kind::Local)
        co_return co_await resolveSystem(name, ec);
    std::vector<boost::asio::ip::address> addresses;
    if (cached(name, addresses))
        co_return addresses;
    bool unreachable = false;
    std::uint32_t ttl = 0;
    addresses = co_await query(name, DnsMessage::kTypeA, ec, unreachable, ttl);
    // IPv6 addresses are asked for only when the IPv4 query succeeded with no addresses, so a name
    // that has both yields just the IPv4 ones.
    if (!unreachable && !ec && addresses.empty())
        addresses = co_await query(name, DnsMessage::kTypeAaaa, ec, unreachable, ttl);
    if (unreachable) {
        // Must log before resolveSystem runs, which overwrites ec with its own result.
        logWarn("dns", "server " + m_server.address.to_string() + " unreachable (" + ec.message() +
                           "), using the system resolver");
        co_return co_await resolveSystem(name, ec);
    }
    if (!ec && addresses.empty())
        ec = asio::error::host_not_found;
    // The fallback has returned by now, so its results are not stored and the next lookup tries
    // the server again.
    if (!ec)
        remember(name, addresses, ttl);
    co_return addresses;
}

} // namespace kelmora::engine
