/*
 * Carries one client's UDP traffic between the client and the outbounds its destinations are
 * routed to. A datagram enters through receive() or deliver(), and handle() looks up or makes its
 * route, then drops it, has the resolver answer it, or queues it on an upstream. A writeLoop() per
 * busy upstream dials the path when needed and drains the queue; answers go back through reply().
 * The maps, queues and flags have no lock, so everything must run on the association's strand, and
 * state has to be checked again after each co_await.
 */
#include "session/UdpAssociation.h"

#include "common/Log.h"
#include "dns/DnsResolver.h"
#include "outbound/Outbound.h"
#include "outbound/PacketConn.h"
#include "proto/PacketFraming.h"
#include "proto/PacketSniffer.h"
#include "route/Router.h"
#include "transport/Datagrams.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>

namespace kelmora::engine {

// The address is unmapped here and again in receive(), so an IPv4 client seen through an IPv6
// socket as a mapped address still compares equal.
UdpAssociation::UdpAssociation(asio::any_io_executor executor, const SessionContext& context, std::string logTag,
                               std::uint64_t id, asio::ip::address clientAddress, std::chrono::milliseconds idleTimeout)
    : m_context(context), m_tag(std::move(logTag)), m_id(id), m_clientAddress(unmappedAddress(clientAddress)),
      m_socket(executor), m_idleTimer(executor), m_idleTimeout(idleTimeout),
      m_lastActivity(std::chrono::steady_clock::now())
{
}

// The socket stays unopened in this form. A non-empty sink is what marks it: start() then spawns
// no reader, and reply() calls the sink instead of sending.
UdpAssociation::UdpAssociation(asio::any_io_executor executor, const SessionContext& context, std::string logTag,
                               std::uint64_t id, Sink sink, std::function<std::string()> findProcess,
                               std::chrono::milliseconds idleTimeout, Destination source)
    : UdpAssociation(std::move(executor), context, std::move(logTag), id, asio::ip::address{}, idleTimeout)
{
    m_sink = std::move(sink);
    m_findProcess = std::move(findProcess);
    m_source = std::move(source);
}

UdpAssociation::~UdpAssociation() = default;

void UdpAssociation::deliver(const Destination& destination, std::span<const std::uint8_t> payload)
{
    if (m_closed)
        return;
    m_lastActivity = std::chrono::steady_clock::now();
    handle(destination, payload);
}

void UdpAssociation::log(LogLevel level, const std::string& text) const
{
    Log::shared().write(level, m_tag, "[" + std::to_string(m_id) + "] " + text);
}

// Port 0 lets the system choose; localEndpoint() tells which. The socket is made non-blocking
// because reply() sends synchronously and would otherwise stall the thread when the send buffer is
// full. A failed step closes the socket again.
bool UdpAssociation::open(const asio::ip::address& address, error_code& ec)
{
    asio::ip::udp::endpoint endpoint(address, 0);
    m_socket.open(endpoint.protocol(), ec);
    if (!ec)
        m_socket.bind(endpoint, ec);
    if (!ec)
        m_socket.non_blocking(true, ec);
    if (ec) {
        error_code ignored;
        m_socket.close(ignored);
        return false;
    }
    return true;
}

asio::ip::udp::endpoint UdpAssociation::localEndpoint() const
{
    error_code ec;
    return m_socket.local_endpoint(ec);
}

// Needs an association already owned by a shared_ptr. The spawned loops hold their own reference,
// so the object survives until both have finished.
void UdpAssociation::start(std::function<void()> onEnd)
{
    m_onEnd = std::move(onEnd);
    auto self = shared_from_this();
    if (!m_sink)
        asio::co_spawn(
            m_socket.get_executor(), [self]() { return self->readLoop(); }, asio::detached);
    asio::co_spawn(
        m_socket.get_executor(), [self]() { return self->idleLoop(); }, asio::detached);
}

void UdpAssociation::close()
{
    if (m_closed)
        return;
    // Set before anything is torn down, so coroutines that wake up because of the closing see it
    // and leave. Write loops hold their upstream by shared_ptr, so clearing the map does not pull
    // it from under them.
    m_closed = true;
    error_code ignored;
    m_socket.close(ignored);
    m_idleTimer.cancel();
    for (auto& [key, upstream] : m_upstreams) {
        upstream->queue.clear();
        if (upstream->conn)
            upstream->conn->close();
    }
    m_upstreams.clear();
    m_routes.clear();
}

// Closes first, so the callback finds the association already shut and may call close() again
// without effect. A plain close() by the owner does not run the callback.
void UdpAssociation::end()
{
    close();
    if (auto onEnd = std::move(m_onEnd))
        onEnd();
}

asio::awaitable<void> UdpAssociation::idleLoop()
{
    auto self = shared_from_this();
    while (!m_closed) {
        // Traffic does not touch the timer; it just moves m_lastActivity, and the loop checks that
        // on waking. With a 300 s timeout and traffic at 0 s and 120 s, it wakes at 300 s, finds
        // the deadline now at 420 s and sleeps again until then.
        m_idleTimer.expires_at(m_lastActivity + m_idleTimeout);
        co_await m_idleTimer.async_wait(kAwait);
        if (m_closed)
            break;
        if (std::chrono::steady_clock::now() >= m_lastActivity + m_idleTimeout) {
            log(LogLevel::Info, "UDP association idle; closed");
            end();
        }
    }
}

asio::awaitable<void> UdpAssociation::readLoop()
{
    auto self = shared_from_this();
    error_code ec = co_await receiveDatagrams(
        m_socket, [this] { return m_closed; },
        [this](const asio::ip::udp::endpoint& sender, std::span<const std::uint8_t> datagram) {
            receive(sender, datagram);
        });
    if (ec) {
        log(LogLevel::Error, "UDP association receive: " + ec.message());
        end();
    }
}

void UdpAssociation::receive(const asio::ip::udp::endpoint& sender, std::span<const std::uint8_t> datagram)
{
    // Only the client that asked for the association may use it, and only from one port.
    if (unmappedAddress(sender.address()) != m_clientAddress) {
        log(LogLevel::Debug, "datagram from " + sender.address().to_string() + " dropped: not the client");
        return;
    }
    // The first datagram from the right address fixes the port, even if its header later proves
    // malformed.
    if (!m_clientKnown) {
        m_client = sender;
        m_clientKnown = true;
    } else if (sender.port() != m_client.port()) {
        log(LogLevel::Debug, "datagram from port " + std::to_string(sender.port()) + " dropped: the client uses port " +
                                 std::to_string(m_client.port()));
        return;
    }
    // Set after the sender checks, so datagrams from strangers cannot keep an idle association
    // open.
    m_lastActivity = std::chrono::steady_clock::now();
    auto parsed = SocksUdpHeader::parse(datagram);
    if (parsed.isError()) {
        log(LogLevel::Debug, "datagram dropped: " + parsed.error);
        return;
    }
    // A non-zero fragment number marks a piece of a split datagram. Pieces are not reassembled,
    // and the log mentions it once per association.
    if (parsed.value.fragment != 0) {
        if (!m_fragmentLogged)
            log(LogLevel::Info, "fragmented datagrams are not supported; dropped");
        m_fragmentLogged = true;
        return;
    }
    handle(parsed.value.packet.destination, parsed.value.packet.payload);
}

// Chooses the path for a destination from its first datagram; handle() caches the result, so later
// payloads are neither sniffed nor matched against the rules.
UdpAssociation::RouteEntry UdpAssociation::route(const Destination& destination, std::span<const std::uint8_t> payload)
{
    std::string protocol;
    if (m_context.inbound.sniff) {
        auto sniffed = PacketSniffer::sniff(payload);
        if (sniffed.isDone())
            protocol = sniffed.value.protocol;
    }
    int ruleIndex = -1;
    RouteContext context = RouteContext::of(m_context.inbound.tag, "udp", destination, protocol);
    // The lookup is put off until the rules need it and then cleared, so further destinations
    // reuse the stored path.
    if (m_findProcess && m_context.router->needsProcess()) {
        m_processPath = m_findProcess();
        m_findProcess = nullptr;
    }
    context.processPath = m_processPath;
    const std::string& tag = m_context.router->select(context, &ruleIndex);
    // The router may return only tags present in the map, since at() throws for others.
    Outbound& outbound = *m_context.outbounds.at(tag);
    std::string matched = ruleIndex >= 0 ? "match[" + std::to_string(ruleIndex) + "]" : "final";
    log(LogLevel::Info, "inbound packet connection to " + destination.toString() +
                            (protocol.empty() ? "" : " (" + protocol + ")") + ", " + matched + " => " + tag);

    // A fresh entry has kind Drop, so returning it unchanged for "block" makes handle() discard
    // later datagrams to this destination silently.
    RouteEntry entry;
    const std::string& type = outbound.resolved().type();
    if (type == "block") {
        log(LogLevel::Info, "blocked packet connection to " + destination.toString());
        return entry;
    }
    if (type == "dns") {
        entry.kind = Kind::Dns;
        return entry;
    }
    entry.kind = Kind::Path;
    Outbound& carrier = outbound.resolved();
    // A carrier that shares its connection gets one upstream for all destinations, keyed by tag
    // alone, such as "proxy". Otherwise the destination is appended, so two destinations make two
    // upstreams with a connection each.
    entry.upstreamKey = carrier.sharesPacketConn() ? carrier.tag() : carrier.tag() + " " + destination.toString();
    if (!m_upstreams.count(entry.upstreamKey)) {
        auto upstream = std::make_shared<Upstream>();
        upstream->outbound = &carrier;
        upstream->destination = destination;
        m_upstreams.emplace(entry.upstreamKey, std::move(upstream));
    }
    return entry;
}

void UdpAssociation::handle(const Destination& destination, std::span<const std::uint8_t> payload)
{
    std::string key = destination.toString();
    auto found = m_routes.find(key);
    if (found == m_routes.end()) {
        // Dropped and DNS destinations count too. With 256 entries stored, a 257th destination is
        // refused while the known ones keep working.
        if (m_routes.size() >= kMaxDestinations) {
            if (!m_limitLogged)
                log(LogLevel::Error, "UDP association reached " + std::to_string(kMaxDestinations) +
                                         " destinations; datagrams to new ones dropped");
            m_limitLogged = true;
            return;
        }
        found = m_routes.emplace(key, route(destination, payload)).first;
    }
    const RouteEntry& entry = found->second;
    if (entry.kind == Kind::Drop)
        return;
    if (entry.kind == Kind::Dns) {
        answerDns(destination, payload);
        return;
    }
    // The repeated call below goes one level deep at most: the erased entry leaves room under the
    // limit, and route() puts the missing upstream back or picks a kind that needs none.
    auto upstreamIt = m_upstreams.find(entry.upstreamKey);
    if (upstreamIt == m_upstreams.end()) {
        // The path failed earlier: route again, which opens a new one.
        m_routes.erase(found);
        handle(destination, payload);
        return;
    }
    std::shared_ptr<Upstream> upstream = upstreamIt->second;
    // An unsupported upstream stays in the map on purpose, so its datagrams are dropped here
    // without another dial. When the queue is full, the newest datagram is the one lost.
    if (upstream->unsupported || upstream->queue.size() >= kMaxQueued)
        return;
    // Copied because the payload span points into the caller's buffer, while the write happens
    // later.
    upstream->queue.emplace_back(destination, std::vector<std::uint8_t>(payload.begin(), payload.end()));
    if (!upstream->writing) {
        // Set before the coroutine first runs, so a second datagram arriving meanwhile just joins
        // the queue. One writer per upstream also keeps datagrams in order.
        upstream->writing = true;
        asio::co_spawn(
            m_socket.get_executor(),
            [self = shared_from_this(), key = entry.upstreamKey, upstream]() { return self->writeLoop(key, upstream); },
            asio::detached);
    }
}

// Key and upstream are taken by value because they must outlive the suspensions, during which the
// map entry may vanish.
asio::awaitable<void> UdpAssociation::writeLoop(std::string key, std::shared_ptr<Upstream> upstream)
{
    auto self = shared_from_this();
    const std::string where = upstream->destination.toString() + " using " + upstream->outbound->name();
    if (!upstream->conn) {
        error_code ec;
        // The client's address and port: the socket datagrams come from (known by now), or the TUN flow's.
        Destination source = m_source;
        if (m_clientKnown) {
            source.address = unmappedAddress(m_client.address());
            source.port = m_client.port();
        }
        auto conn = co_await upstream->outbound->dialPacketFrom(upstream->destination, source, ec);
        // close() could not see a connection still being dialled, so it is closed here.
        if (m_closed) {
            if (conn)
                conn->close();
            co_return;
        }
        if (ec || !conn) {
            upstream->queue.clear();
            upstream->writing = false;
            if (ec == asio::error::operation_not_supported) {
                log(LogLevel::Error, "UDP to " + where + " is not supported; datagrams dropped");
                upstream->unsupported = true;
            } else {
                log(LogLevel::Error, "open packet connection to " + where + ": " + ec.message());
                // With the upstream gone, the next datagram to the destination is routed again and
                // retries the dial.
                m_upstreams.erase(key);
            }
            co_return;
        }
        upstream->conn = conn;
        // The association owns the connection through its upstream; a strong reference in the
        // callback would form a cycle and keep both alive.
        std::weak_ptr<UdpAssociation> weak = self;
        conn->start([weak](const Destination& source, std::span<const std::uint8_t> payload) {
            if (auto association = weak.lock())
                association->reply(source, payload);
        });
    }
    while (!upstream->queue.empty() && !m_closed) {
        // Taken out before the send, because close() may clear the queue while the send is
        // suspended.
        auto item = std::move(upstream->queue.front());
        upstream->queue.pop_front();
        const Destination& destination = item.first;
        const std::vector<std::uint8_t>& payload = item.second;
        error_code ec;
        co_await upstream->conn->send(destination, payload, ec);
        if (m_closed)
            break;
        if (!ec && m_context.traffic)
            TrafficCounters::add(&m_context.traffic->uplink, payload.size());
        if (ec == asio::error::message_size) {
            log(LogLevel::Error, "datagram of " + std::to_string(payload.size()) + " bytes to " +
                                     destination.toString() + " is too large for " + upstream->outbound->name() +
                                     "; dropped");
        } else if (ec == asio::error::operation_not_supported) {
            // Refused by the path's protocol, which has said why; the path carries the other datagrams.
        } else if (ec) {
            log(LogLevel::Error, "send to " + where + ": " + ec.message() + "; packet connection closed");
            upstream->conn->close();
            upstream->queue.clear();
            // Erases the entry only if it is still this upstream, leaving alone another one stored
            // under the same key.
            auto current = m_upstreams.find(key);
            if (current != m_upstreams.end() && current->second == upstream)
                m_upstreams.erase(current);
            break;
        }
    }
    // There is no suspension between the loop's last test and this line, so no datagram can be
    // queued unseen by both this writer and handle().
    upstream->writing = false;
}

// Queries beyond 64 in progress are dropped silently. The query is copied since its buffer is
// reused before the resolver finishes, and the answer is sent as coming from the address the
// client asked.
void UdpAssociation::answerDns(const Destination& destination, std::span<const std::uint8_t> query)
{
    if (m_dnsPending >= kMaxDnsPending)
        return;
    ++m_dnsPending;
    asio::co_spawn(
        m_socket.get_executor(),
        [self = shared_from_this(), destination,
         query = std::vector<std::uint8_t>(query.begin(), query.end())]() -> asio::awaitable<void> {
            error_code ec;
            std::vector<std::uint8_t> answer = co_await self->m_context.resolver->exchange(query, ec);
            --self->m_dnsPending;
            if (ec) {
                self->log(LogLevel::Error, "dns: exchange failed: " + ec.message());
                co_return;
            }
            self->reply(destination, answer);
        },
        asio::detached);
}

// Answers count as activity just like client datagrams, so a one-way download keeps the
// association open. The downlink total takes the payload without the SOCKS5 header.
void UdpAssociation::reply(const Destination& source, std::span<const std::uint8_t> payload)
{
    if (m_closed)
        return;
    if (m_sink) {
        m_lastActivity = std::chrono::steady_clock::now();
        m_sink(source, payload);
        if (m_context.traffic)
            TrafficCounters::add(&m_context.traffic->downlink, payload.size());
        return;
    }
    if (!m_clientKnown)
        return;
    m_lastActivity = std::chrono::steady_clock::now();
    // One buffer serves all replies, which works because send_to() has finished with it on return.
    m_reply.clear();
    SocksUdpHeader::write(source, payload, m_reply);
    error_code ec;
    m_socket.send_to(asio::buffer(m_reply), m_client, 0, ec);
    if (!ec && m_context.traffic)
        TrafficCounters::add(&m_context.traffic->downlink, payload.size());
    // A full send buffer just loses the datagram, as UDP allows, and is not logged. Other send
    // errors are logged but do not end the association.
    if (ec && ec != asio::error::would_block && ec != asio::error::no_buffer_space)
        log(LogLevel::Debug, "datagram to the client dropped: " + ec.message());
}

} // namespace kelmora::engine
