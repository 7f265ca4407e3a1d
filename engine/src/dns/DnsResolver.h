#pragma once

#include "transport/Stream.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <span>
#include <string>
#include <vector>

namespace kelmora::engine {

class Outbound;
struct Destination;
class PacketConn;

// Resolves names for the direct outbound and for dialing servers: asks the document's DNS server over UDP, TCP, TLS
// (DNS over TLS, RFC 7858) or HTTPS (DNS over HTTPS, RFC 8484), directly or through a detour outbound. Reached
// directly, it falls back to the system resolver when that server cannot be reached; through a detour it never does,
// since the system resolver would ask around the tunnel. "localhost" never leaves the host.
class DnsResolver {
public:
    enum class Kind { Udp, Tcp, Tls, Https, Local };
    struct Server {
        Kind kind = Kind::Local;
        boost::asio::ip::address address; // unset when the server is given by name (tls, https)
        std::string name;                 // the server's name, for TLS: its certificate must carry it
        std::uint16_t port = 53;
        std::string path; // https: the query path, "/dns-query" unless given
        [[nodiscard]] std::string host() const { return name.empty() ? address.to_string() : name; }
    };

    // Accepts "local", "1.2.3.4", "udp://1.2.3.4[:port]", "tcp://1.2.3.4[:port]", "tls://host[:port]" (port 853)
    // and "https://host[:port][/path]" (port 443), an IPv6 address in brackets; throws ConfigError otherwise.
    static Server parseServer(const std::string& address);

    explicit DnsResolver(Server server) { setServer(std::move(server)); }
    // `detour`: the outbound that carries the queries; null for none (a direct outbound). Throws ConfigError when
    // the server's TLS cannot be set up.
    void setServer(Server server, Outbound* detour = nullptr);
    // Addresses of `name` used for the rest of the run before any query: the proxy servers' own names, resolved
    // before the tunnel exists, so that reaching a server never waits for the DNS it carries.
    void pin(const std::string& name, std::vector<boost::asio::ip::address> addresses);

    asio::awaitable<std::vector<boost::asio::ip::address>> resolve(const std::string& name, error_code& ec);
    // Sends one raw query to the server and returns the raw answer (the dns outbound's work).
    asio::awaitable<std::vector<std::uint8_t>> exchange(std::span<const std::uint8_t> query, error_code& ec);

private:
    asio::awaitable<std::vector<std::uint8_t>> exchangeUdp(std::span<const std::uint8_t> query, error_code& ec);
    asio::awaitable<std::vector<std::uint8_t>> exchangePacket(PacketConn& conn, const Destination& destination,
                                                              std::span<const std::uint8_t> query, error_code& ec);
    // TCP, TLS and HTTPS: one connection per query.
    asio::awaitable<std::vector<std::uint8_t>> exchangeStream(std::span<const std::uint8_t> query, error_code& ec);
    asio::awaitable<std::unique_ptr<Stream>> openStream(error_code& ec);
    asio::awaitable<std::vector<boost::asio::ip::address>> query(const std::string& name, std::uint16_t type,
                                                                 error_code& ec, bool& unreachable, std::uint32_t& ttl);
    bool cached(const std::string& name, std::vector<boost::asio::ip::address>& addresses);
    void remember(const std::string& name, const std::vector<boost::asio::ip::address>& addresses, std::uint32_t ttl);

    struct CacheEntry {
        std::vector<boost::asio::ip::address> addresses;
        std::chrono::steady_clock::time_point expiry;
    };
    asio::awaitable<std::vector<boost::asio::ip::address>> resolveSystem(const std::string& name, error_code& ec);

    Server m_server;
    Outbound* m_detour = nullptr;
    std::shared_ptr<asio::ssl::context> m_tls;
    std::unordered_map<std::string, std::vector<boost::asio::ip::address>> m_pinned; // written before the run
    // Answers of the document's server, shared by the engine's threads, kept for their time-to-live.
    std::mutex m_cacheMutex;
    std::unordered_map<std::string, CacheEntry> m_cache;
};

} // namespace kelmora::engine
