#pragma once

#include "proto/IpPacket.h"
#include "session/SessionContext.h"
#include "transport/Stream.h"
#include "tun/TcpNat.h"
#include "tun/PacketDevice.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace kelmora::engine {

class UdpAssociation;

// The TUN inbound's "system" stack: the system's own TCP terminates the connections that enter the device. Their
// packets are rewritten (TcpNat) to a listener on the device's address, whose connections become sessions with a
// known destination, routed like the mixed inbound's. UDP datagrams are taken from the raw packets, one
// association per client socket, and answers are written back as packets. ICMP, IPv6 and fragments are dropped.
class SystemStack {
public:
    static constexpr std::chrono::seconds kUdpIdle{60};

    // The device is read and the listener served on `device`, a context of their own: every packet of every flow
    // passes there twice. Connections and UDP associations are dealt out to `contexts`.
    SystemStack(asio::io_context& device, const std::vector<asio::io_context*>& contexts,
                const SessionContext& context);
    ~SystemStack();

    // Creates and routes the device and binds the listener; throws ConfigError.
    void open(const InboundOptions& options);
    void start();
    // Runs on any thread: stops reading and accepting, closes every UDP association.
    void close();

private:
    asio::awaitable<void> readLoop();
    asio::awaitable<void> acceptLoop();
    // A frame is a packet after the device's header.
    void handlePacket(std::span<std::uint8_t> frame);
    void handleTcp(IpPacket& packet, std::span<std::uint8_t> frame);
    void handleUdp(const IpPacket& packet, std::span<const std::uint8_t> bytes);
    void writePacket(std::span<const std::uint8_t> frame);

    std::vector<asio::io_context*> m_contexts;
    std::size_t m_next = 0;
    const SessionContext& m_context;
    std::string m_tag;
    asio::strand<asio::io_context::executor_type> m_strand;
    std::unique_ptr<PacketDevice> m_device;
    std::size_t m_header = 0;
    asio::ip::tcp::acceptor m_acceptor;
    IpPacket::Endpoint m_listener;
    IpPacket::Address m_peer{};
    TcpNat m_nat;
    std::mutex m_udpMutex;
    std::map<IpPacket::Endpoint, std::shared_ptr<UdpAssociation>> m_udp;
    std::atomic<bool> m_closed{false};
    std::atomic<std::uint64_t> m_nextId{1};
    bool m_fragmentLogged = false;
};

} // namespace kelmora::engine
