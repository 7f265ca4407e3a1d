#include "tun/SystemStack.h"

#include "common/Log.h"
#include "config/ConfigReader.h"
#include "session/InboundSession.h"
#include "session/UdpAssociation.h"
#include "system/ProcessFinder.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>

namespace kelmora::engine {

namespace {

asio::ip::address toAddress(const IpPacket::Address& address)
{
    return asio::ip::address_v4(address);
}

Destination toDestination(const IpPacket::Endpoint& endpoint)
{
    Destination destination;
    destination.address = toAddress(endpoint.address);
    destination.port = endpoint.port;
    return destination;
}

} // namespace

SystemStack::SystemStack(asio::io_context& device, const std::vector<asio::io_context*>& contexts,
                         const SessionContext& context)
    : m_contexts(contexts), m_context(context), m_tag("inbound/tun[" + context.inbound.tag + "]"),
      m_strand(asio::make_strand(device)), m_device(PacketDevice::create(m_strand)), m_acceptor(m_strand)
{
}

SystemStack::~SystemStack() = default;

void SystemStack::open(const InboundOptions& options)
{
    m_device->open(options);
    m_header = m_device->headerSize();
    m_peer = m_device->peerAddress();
    asio::ip::tcp::endpoint endpoint(toAddress(m_device->address()), 0);
    error_code ec;
    m_acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        m_acceptor.bind(endpoint, ec);
    if (!ec)
        m_acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        m_device = PacketDevice::create(m_strand);
        throw ConfigError("tun: listener: " + ec.message());
    }
    m_listener = {m_device->address(), m_acceptor.local_endpoint().port()};
    // Where the device can, it rewrites a flow's segments itself once the flow is open; the stack still sees
    // each SYN, FIN and RST, which is all the table needs.
    m_nat.setObserver([this](std::uint16_t port, const TcpNat::Flow& flow, bool open) {
        const IpPacket::Endpoint rewritten{m_peer, port};
        if (!open) {
            m_device->forgetFlow(flow.client, flow.target);
            m_device->forgetFlow(m_listener, rewritten);
        } else if (m_device->rewriteFlow(flow.client, flow.target, rewritten, m_listener) &&
                   !m_device->rewriteFlow(m_listener, rewritten, flow.target, flow.client)) {
            m_device->forgetFlow(flow.client, flow.target);
        }
    });
}

void SystemStack::start()
{
    asio::co_spawn(m_strand, readLoop(), asio::detached);
    asio::co_spawn(m_strand, acceptLoop(), asio::detached);
    logInfo(m_tag,
            "started at " + toAddress(m_device->address()).to_string() + ", mtu " + std::to_string(m_device->mtu()));
}

void SystemStack::close()
{
    m_closed = true;
    asio::post(m_strand, [this] {
        error_code ignored;
        m_device->cancel();
        m_acceptor.close(ignored);
    });
    std::lock_guard lock(m_udpMutex);
    for (auto& [client, association] : m_udp)
        asio::post(association->executor(), [association] { association->close(); });
    m_udp.clear();
}

void SystemStack::writePacket(std::span<const std::uint8_t> frame)
{
    error_code ec = m_device->write(frame);
    if (ec && !m_closed)
        logDebug(m_tag, "write: " + ec.message());
}

asio::awaitable<void> SystemStack::readLoop()
{
    std::vector<std::uint8_t> buffer(m_header + 65536);
    while (!m_closed) {
        auto [ec, count] = co_await m_device->read(buffer);
        if (ec == asio::error::operation_aborted || m_closed)
            break;
        if (ec) {
            logError(m_tag, "read: " + ec.message());
            break;
        }
        handlePacket(std::span<std::uint8_t>(buffer.data(), std::min(count, buffer.size())));
    }
}

void SystemStack::handlePacket(std::span<std::uint8_t> frame)
{
    if (frame.size() <= m_header)
        return;
    std::span<std::uint8_t> bytes = frame.subspan(m_header);
    auto packet = IpPacket::parse(bytes);
    if (!packet)
        return; // IPv6 (unrouted here) or malformed
    if (packet->fragment()) {
        if (!m_fragmentLogged)
            logInfo(m_tag, "fragmented IP packets are not supported; dropped");
        m_fragmentLogged = true;
        return;
    }
    if (packet->protocol() == IpPacket::kTcp)
        handleTcp(*packet, frame);
    else if (packet->protocol() == IpPacket::kUdp)
        handleUdp(*packet, bytes);
}

void SystemStack::handleTcp(IpPacket& packet, std::span<std::uint8_t> frame)
{
    std::span<std::uint8_t> bytes = frame.subspan(m_header);
    bool partial = m_device->checksumPending(frame);
    IpPacket::Endpoint source = packet.source();
    IpPacket::Endpoint destination = packet.destination();
    if (source == m_listener && destination.address == m_peer) {
        auto flow = m_nat.inbound(destination.port, packet.tcpFlags());
        if (!flow)
            return;
        packet.rewrite(bytes, flow->target, flow->client, partial);
    } else {
        auto port = m_nat.outbound(source, destination, packet.tcpFlags());
        if (!port)
            return;
        packet.rewrite(bytes, {m_peer, *port}, m_listener, partial);
    }
    writePacket(frame.first(m_header + packet.length()));
}

void SystemStack::handleUdp(const IpPacket& packet, std::span<const std::uint8_t> bytes)
{
    IpPacket::Endpoint client = packet.source();
    std::shared_ptr<UdpAssociation> association;
    {
        std::lock_guard lock(m_udpMutex);
        if (m_closed)
            return;
        auto found = m_udp.find(client);
        if (found != m_udp.end()) {
            association = found->second;
        } else {
            asio::io_context& target = *m_contexts[m_next++ % m_contexts.size()];
            IpPacket::Endpoint firstTarget = packet.destination();
            auto sink = [this, client](const Destination& from, std::span<const std::uint8_t> payload) {
                if (from.isDomain() || !from.address.is_v4())
                    return;
                IpPacket::Endpoint source{from.address.to_v4().to_bytes(), from.port};
                std::vector<std::uint8_t> frame(m_header, 0);
                std::vector<std::uint8_t> packet = IpPacket::makeUdp(source, client, payload);
                frame.insert(frame.end(), packet.begin(), packet.end());
                writePacket(frame);
            };
            auto findProcess = [client, firstTarget] {
                return ProcessFinder::findPath(false, toAddress(client.address), client.port,
                                               toAddress(firstTarget.address), firstTarget.port);
            };
            association = std::make_shared<UdpAssociation>(asio::make_strand(target), m_context, m_tag, m_nextId++,
                                                           sink, findProcess, kUdpIdle, toDestination(client));
            m_udp.emplace(client, association);
            std::weak_ptr<UdpAssociation> weak = association;
            association->start([this, client, weak] {
                std::lock_guard lock(m_udpMutex);
                auto current = m_udp.find(client);
                if (current != m_udp.end() && current->second == weak.lock())
                    m_udp.erase(current);
            });
        }
    }
    std::span<const std::uint8_t> payload = packet.udpPayload(bytes);
    asio::post(association->executor(), [association, destination = toDestination(packet.destination()),
                                         data = std::vector<std::uint8_t>(payload.begin(), payload.end())] {
        association->deliver(destination, data);
    });
}

asio::awaitable<void> SystemStack::acceptLoop()
{
    bool failing = false;
    for (;;) {
        asio::io_context& target = *m_contexts[m_next++ % m_contexts.size()];
        auto [ec, socket] = co_await m_acceptor.async_accept(asio::make_strand(target), kAwait);
        if (ec == asio::error::operation_aborted || !m_acceptor.is_open() || m_closed)
            break;
        if (ec) {
            // Out of descriptors: wait a moment instead of spinning, and say so once.
            if (!failing)
                logError(m_tag, "accept: " + ec.message() + "; retrying every 100 ms until it succeeds");
            failing = true;
            asio::steady_timer pause(m_strand, std::chrono::milliseconds(100));
            co_await pause.async_wait(kAwait);
            continue;
        }
        if (failing)
            logInfo(m_tag, "accept succeeds again");
        failing = false;
        error_code peerError;
        auto peer = socket.remote_endpoint(peerError);
        std::optional<TcpNat::Flow> flow;
        if (!peerError && peer.address().is_v4() && peer.address().to_v4().to_bytes() == m_peer)
            flow = m_nat.accepted(peer.port());
        if (!flow) {
            // Not a rewritten connection: someone reached the listener directly.
            error_code ignored;
            socket.close(ignored);
            continue;
        }
        error_code ignored;
        socket.set_option(asio::ip::tcp::no_delay(true), ignored);
        TcpNat::Flow client = *flow;
        auto findProcess = [client] {
            return ProcessFinder::findPath(true, toAddress(client.client.address), client.client.port,
                                           toAddress(client.target.address), client.target.port);
        };
        auto session = std::make_shared<InboundSession>(std::move(socket), m_context, m_nextId++,
                                                        toDestination(flow->target), findProcess);
        session->start();
    }
}

} // namespace kelmora::engine
