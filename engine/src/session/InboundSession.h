#pragma once

#include "common/Log.h"
#include "proto/Destination.h"
#include "session/SessionContext.h"
#include "transport/TcpStream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelmora::engine {

class Outbound;
class UdpAssociation;

// One client connection of the mixed inbound: reads its SOCKS4/4a, SOCKS5 or HTTP request, sniffs the first data,
// routes, opens the outbound stream and relays both ways. A SOCKS5 UDP ASSOCIATE instead opens a UdpAssociation that
// lasts as long as this connection. Every failure ends in close(), which is idempotent.
class InboundSession : public std::enable_shared_from_this<InboundSession> {
public:
    static constexpr std::chrono::seconds kHandshakeTimeout{10};

    InboundSession(asio::ip::tcp::socket socket, const SessionContext& context, std::uint64_t id);
    // A connection whose destination is known already (a TUN flow): no request is read. `findProcess` names the
    // program that opened it; it is asked only when a rule looks at programs.
    InboundSession(asio::ip::tcp::socket socket, const SessionContext& context, std::uint64_t id,
                   Destination destination, std::function<std::string()> findProcess);
    ~InboundSession();

    void start();
    // Runs on the connection's strand.
    void close();
    asio::any_io_executor executor() { return m_client.socket().get_executor(); }

private:
    asio::awaitable<void> run();
    asio::awaitable<bool> readMore();
    asio::awaitable<bool> writeClient(std::string_view bytes);
    asio::awaitable<bool> handshake();
    asio::awaitable<bool> handshakeSocks4();
    asio::awaitable<bool> handshakeSocks5();
    asio::awaitable<bool> handshakeHttp();
    asio::awaitable<bool> startUdp();
    asio::awaitable<void> holdUdp();
    asio::awaitable<void> sniff();
    asio::awaitable<void> serveDns();
    asio::awaitable<void> relay();
    void log(LogLevel level, const std::string& text) const;
    // One of the document's traffic counters, or null when nothing is counted.
    [[nodiscard]] std::atomic<std::uint64_t>* counter(std::atomic<std::uint64_t> TrafficCounters::*which) const
    {
        return m_context.traffic ? &(m_context.traffic->*which) : nullptr;
    }

    TcpStream m_client;
    const SessionContext& m_context;
    std::uint64_t m_id;
    std::string m_tag;
    std::vector<std::uint8_t> m_buffer; // received from the client and not yet consumed
    Destination m_destination;
    bool m_destinationKnown = false;
    std::function<std::string()> m_findProcess;
    std::string m_sniffedProtocol;
    std::string m_sniffedDomain;
    bool m_sniffDone = false;
    std::unique_ptr<Stream> m_upstream;
    std::shared_ptr<UdpAssociation> m_udp;
    bool m_closed = false;
    int m_directionsDone = 0;
};

} // namespace kelmora::engine
