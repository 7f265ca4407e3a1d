#pragma once

#include "transport/Stream.h"

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <span>
#include <string>
#include <vector>

namespace kelmora::engine {

// Resolves names for the direct outbound and for dialing servers: asks the document's DNS server over UDP or TCP,
// and falls back to the system resolver when that server cannot be reached. "localhost" never leaves the host.
class DnsResolver {
public:
    enum class Kind { Udp, Tcp, Local };
    struct Server {
        Kind kind = Kind::Local;
        boost::asio::ip::address address;
        std::uint16_t port = 53;
    };

    // Accepts "local", "1.2.3.4", "udp://1.2.3.4[:port]" and "tcp://1.2.3.4[:port]"; throws ConfigError otherwise.
    static Server parseServer(const std::string& address);

    explicit DnsResolver(Server server) : m_server(server) {}
    void setServer(Server server) { m_server = server; }

    asio::awaitable<std::vector<boost::asio::ip::address>> resolve(const std::string& name, error_code& ec);
    // Sends one raw query to the server and returns the raw answer (the dns outbound's work).
    asio::awaitable<std::vector<std::uint8_t>> exchange(std::span<const std::uint8_t> query, error_code& ec);

private:
    asio::awaitable<std::vector<boost::asio::ip::address>> query(const std::string& name, std::uint16_t type,
                                                                 error_code& ec, bool& unreachable,
                                                                 std::uint32_t& ttl);
    bool cached(const std::string& name, std::vector<boost::asio::ip::address>& addresses);
    void remember(const std::string& name, const std::vector<boost::asio::ip::address>& addresses,
                  std::uint32_t ttl);

    struct CacheEntry {
        std::vector<boost::asio::ip::address> addresses;
        std::chrono::steady_clock::time_point expiry;
    };
    asio::awaitable<std::vector<boost::asio::ip::address>> resolveSystem(const std::string& name, error_code& ec);

    Server m_server;
    // Answers of the document's server, shared by the engine's threads, kept for their time-to-live.
    std::mutex m_cacheMutex;
    std::unordered_map<std::string, CacheEntry> m_cache;
};

} // namespace kelmora::engine
