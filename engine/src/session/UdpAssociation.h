#pragma once

#include "common/Log.h"
#include "proto/Destination.h"
#include "session/SessionContext.h"
#include "transport/Stream.h"

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kelmora::engine {

class Outbound;
class PacketConn;

// The UDP side of one SOCKS5 UDP ASSOCIATE: a socket on the inbound's address that takes datagrams only from the
// client's address (the port is learnt from the first datagram), routes each destination once (network "udp") and
// hands its datagrams to the chosen outbound's packet path; answers return wrapped in the SOCKS5 UDP header. It lives
// on its connection's strand and ends with close(), by the session or after kIdleTimeout without traffic.
class UdpAssociation : public std::enable_shared_from_this<UdpAssociation> {
public:
    static constexpr std::chrono::seconds kIdleTimeout{300};
    static constexpr std::size_t kMaxDestinations = 256;
    static constexpr std::size_t kMaxQueued = 64; // datagrams waiting for one path's dial or write
    static constexpr std::size_t kMaxDnsPending = 64;

    // Answers to a datagram: its source and payload.
    using Sink = std::function<void(const Destination& source, std::span<const std::uint8_t> payload)>;

    UdpAssociation(asio::any_io_executor executor, const SessionContext& context, std::string logTag, std::uint64_t id,
                   asio::ip::address clientAddress, std::chrono::milliseconds idleTimeout);
    // Without a socket of its own (a TUN flow): datagrams come through deliver(), answers go to `sink`, and rules
    // that look at programs see the one `findProcess` names (asked once, when the first datagram is routed).
    // `source` is the client socket's address and port, which packet paths may name to their server.
    UdpAssociation(asio::any_io_executor executor, const SessionContext& context, std::string logTag, std::uint64_t id,
                   Sink sink, std::function<std::string()> findProcess, std::chrono::milliseconds idleTimeout,
                   Destination source = {});
    ~UdpAssociation();

    // Binds the socket on `address` with a free port.
    bool open(const asio::ip::address& address, error_code& ec);
    [[nodiscard]] asio::ip::udp::endpoint localEndpoint() const;
    // Starts reading; `onEnd` runs when the association ends by itself (idle or a socket fault).
    void start(std::function<void()> onEnd);
    // Idempotent; closes the socket and every packet path.
    void close();
    // Runs on the association's strand: one datagram from the client to `destination`.
    void deliver(const Destination& destination, std::span<const std::uint8_t> payload);
    asio::any_io_executor executor() { return m_idleTimer.get_executor(); }

private:
    enum class Kind { Drop, Dns, Path };
    struct Upstream {
        Outbound* outbound = nullptr;
        Destination destination; // the first destination, where the path is opened
        std::shared_ptr<PacketConn> conn;
        std::deque<std::pair<Destination, std::vector<std::uint8_t>>> queue;
        bool writing = false;
        bool unsupported = false;
    };
    struct RouteEntry {
        Kind kind = Kind::Drop;
        std::string upstreamKey;
    };

    asio::awaitable<void> readLoop();
    void receive(const asio::ip::udp::endpoint& sender, std::span<const std::uint8_t> datagram);
    asio::awaitable<void> idleLoop();
    asio::awaitable<void> writeLoop(std::string key, std::shared_ptr<Upstream> upstream);
    void handle(const Destination& destination, std::span<const std::uint8_t> payload);
    RouteEntry route(const Destination& destination, std::span<const std::uint8_t> payload);
    void answerDns(const Destination& destination, std::span<const std::uint8_t> query);
    void reply(const Destination& source, std::span<const std::uint8_t> payload);
    void end();
    void log(LogLevel level, const std::string& text) const;

    const SessionContext& m_context;
    std::string m_tag;
    std::uint64_t m_id;
    asio::ip::address m_clientAddress;
    asio::ip::udp::endpoint m_client; // known after the first datagram
    bool m_clientKnown = false;
    asio::ip::udp::socket m_socket;
    asio::steady_timer m_idleTimer;
    std::chrono::milliseconds m_idleTimeout;
    std::chrono::steady_clock::time_point m_lastActivity;
    std::map<std::string, RouteEntry> m_routes; // by destination
    std::map<std::string, std::shared_ptr<Upstream>> m_upstreams;
    std::vector<std::uint8_t> m_reply;
    std::size_t m_dnsPending = 0;
    bool m_fragmentLogged = false;
    bool m_limitLogged = false;
    std::function<void()> m_onEnd;
    Sink m_sink;
    std::function<std::string()> m_findProcess;
    std::string m_processPath;
    Destination m_source; // a TUN flow's client socket
    bool m_closed = false;
};

} // namespace kelmora::engine
