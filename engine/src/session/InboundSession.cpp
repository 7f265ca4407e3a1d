#include "session/InboundSession.h"

#include "common/Log.h"
#include "dns/DnsResolver.h"
#include "outbound/Outbound.h"
#include "proto/MixedRequestParser.h"
#include "proto/Sniffer.h"
#include "route/Router.h"
#include "session/Relay.h"
#include "session/UdpAssociation.h"
#include "proto/SocksAddress.h"
#include "transport/Deadline.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>

namespace kelmora::engine {

namespace {

std::string_view asText(const std::vector<std::uint8_t>& bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

} // namespace

InboundSession::InboundSession(asio::ip::tcp::socket socket, const SessionContext& context, std::uint64_t id)
    : m_client(std::move(socket)), m_context(context), m_id(id),
      m_tag("inbound/" + context.inbound.type + "[" + context.inbound.tag + "]")
{
}

InboundSession::InboundSession(asio::ip::tcp::socket socket, const SessionContext& context, std::uint64_t id,
                               Destination destination, std::function<std::string()> findProcess)
    : InboundSession(std::move(socket), context, id)
{
    m_destination = std::move(destination);
    m_destinationKnown = true;
    m_findProcess = std::move(findProcess);
}

InboundSession::~InboundSession()
{
    if (m_context.onClose)
        m_context.onClose(m_id);
}

void InboundSession::log(LogLevel level, const std::string& text) const
{
    Log::shared().write(level, m_tag, "[" + std::to_string(m_id) + "] " + text);
}

void InboundSession::start()
{
    if (m_context.onOpen)
        m_context.onOpen(m_id, shared_from_this());
    asio::co_spawn(
        executor(), [self = shared_from_this()]() { return self->run(); }, asio::detached);
}

void InboundSession::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_client.close();
    if (m_upstream)
        m_upstream->close();
    if (m_udp)
        m_udp->close();
}

asio::awaitable<bool> InboundSession::readMore()
{
    std::uint8_t chunk[4096];
    error_code ec;
    std::size_t count = co_await m_client.readSome(asio::buffer(chunk), ec);
    m_buffer.insert(m_buffer.end(), chunk, chunk + count);
    co_return !ec || count > 0;
}

asio::awaitable<bool> InboundSession::writeClient(std::string_view bytes)
{
    error_code ec;
    co_await m_client.write(asio::buffer(bytes.data(), bytes.size()), ec);
    co_return !ec;
}

asio::awaitable<bool> InboundSession::handshakeSocks4()
{
    for (;;) {
        auto result = MixedRequestParser::parseSocks4(m_buffer);
        if (result.isError()) {
            log(LogLevel::Error, "SOCKS4 request: " + result.error);
            static constexpr char rejected[] = {0, 0x5b, 0, 0, 0, 0, 0, 0};
            co_await writeClient({rejected, sizeof rejected});
            co_return false;
        }
        if (result.isDone()) {
            m_destination = result.value.destination;
            m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<long>(result.consumed));
            static constexpr char granted[] = {0, 0x5a, 0, 0, 0, 0, 0, 0};
            co_return co_await writeClient({granted, sizeof granted});
        }
        if (!co_await readMore())
            co_return false;
    }
}

asio::awaitable<bool> InboundSession::handshakeSocks5()
{
    for (;;) {
        auto greeting = MixedRequestParser::parseSocks5Greeting(m_buffer);
        if (greeting.isError()) {
            log(LogLevel::Error, "SOCKS5 greeting: " + greeting.error);
            co_return false;
        }
        if (greeting.isDone()) {
            m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<long>(greeting.consumed));
            if (!greeting.value.noAuthOffered) {
                log(LogLevel::Error, "SOCKS5 client offers no acceptable authentication method");
                co_await writeClient("\x05\xff");
                co_return false;
            }
            if (!co_await writeClient({"\x05\x00", 2}))
                co_return false;
            break;
        }
        if (!co_await readMore())
            co_return false;
    }
    for (;;) {
        auto request = MixedRequestParser::parseSocks5Request(m_buffer);
        if (request.isError()) {
            log(LogLevel::Error, "SOCKS5 request: " + request.error);
            co_await writeClient({"\x05\x01\x00\x01\x00\x00\x00\x00\x00\x00", 10});
            co_return false;
        }
        if (request.isDone()) {
            m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<long>(request.consumed));
            if (request.value.command == 3)
                co_return co_await startUdp();
            if (request.value.command != 1) {
                log(LogLevel::Error, "SOCKS5 command " + std::to_string(request.value.command) + " is not supported");
                co_await writeClient({"\x05\x07\x00\x01\x00\x00\x00\x00\x00\x00", 10});
                co_return false;
            }
            m_destination = request.value.destination;
            co_return co_await writeClient({"\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10});
        }
        if (!co_await readMore())
            co_return false;
    }
}

asio::awaitable<bool> InboundSession::startUdp()
{
    static constexpr char failure[] = {5, 1, 0, 1, 0, 0, 0, 0, 0, 0};
    error_code ec;
    error_code localError;
    auto peer = m_client.socket().remote_endpoint(ec);
    auto local = m_client.socket().local_endpoint(localError);
    if (!ec)
        ec = localError;
    if (ec) {
        log(LogLevel::Error, "UDP ASSOCIATE: " + ec.message());
        co_return false;
    }
    // The UDP socket shares the inbound's address; a wildcard listener answers with the address the client reached.
    asio::ip::address bindAddress =
        asio::ip::make_address(m_context.inbound.listen.empty() ? "127.0.0.1" : m_context.inbound.listen, ec);
    if (ec)
        bindAddress = local.address();
    auto association = std::make_shared<UdpAssociation>(executor(), m_context, m_tag, m_id, peer.address(),
                                                        UdpAssociation::kIdleTimeout);
    if (!association->open(bindAddress, ec)) {
        log(LogLevel::Error, "UDP ASSOCIATE: bind " + bindAddress.to_string() + ": " + ec.message());
        co_await writeClient({failure, sizeof failure});
        co_return false;
    }
    Destination bound;
    bound.address = bindAddress.is_unspecified() ? local.address() : bindAddress;
    if (bound.address.is_v6() && bound.address.to_v6().is_v4_mapped())
        bound.address = asio::ip::make_address_v4(asio::ip::v4_mapped, bound.address.to_v6());
    bound.port = association->localEndpoint().port();
    std::vector<std::uint8_t> reply{5, 0, 0};
    SocksAddress::write(bound, reply);
    m_udp = std::move(association);
    log(LogLevel::Debug, "UDP association at " + bound.toString() + " for " + peer.address().to_string());
    co_return co_await writeClient({reinterpret_cast<const char*>(reply.data()), reply.size()});
}

asio::awaitable<void> InboundSession::holdUdp()
{
    // The association lasts while the control connection is open; whatever the client sends on it is ignored.
    std::weak_ptr<InboundSession> weak = shared_from_this();
    m_udp->start([weak] {
        if (auto session = weak.lock())
            session->close();
    });
    m_buffer.clear();
    std::uint8_t chunk[512];
    for (;;) {
        error_code ec;
        std::size_t count = co_await m_client.readSome(asio::buffer(chunk), ec);
        if (count == 0 || m_closed)
            break;
    }
    log(LogLevel::Debug, "UDP association closed with its control connection");
    close();
}

asio::awaitable<bool> InboundSession::handshakeHttp()
{
    for (;;) {
        auto result = MixedRequestParser::parseHttp(m_buffer);
        if (result.isError()) {
            log(LogLevel::Error, "HTTP request: " + result.error);
            co_await writeClient("HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
            co_return false;
        }
        if (result.isDone()) {
            m_destination = result.value.destination;
            m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<long>(result.consumed));
            if (result.value.isConnect)
                co_return co_await writeClient("HTTP/1.1 200 Connection established\r\n\r\n");
            std::string head = result.value.forwardHead();
            m_buffer.insert(m_buffer.begin(), head.begin(), head.end());
            co_return true;
        }
        if (!co_await readMore())
            co_return false;
    }
}

asio::awaitable<bool> InboundSession::handshake()
{
    // g++ 12 miscompiles co_await inside && and || and within switch cases, so each await stands alone.
    if (m_buffer.empty()) {
        bool received = co_await readMore();
        if (!received || m_buffer.empty())
            co_return false;
    }
    MixedRequestParser::Kind kind = MixedRequestParser::detect(m_buffer.front());
    bool accepted = false;
    if (kind == MixedRequestParser::Kind::Socks4)
        accepted = co_await handshakeSocks4();
    else if (kind == MixedRequestParser::Kind::Socks5)
        accepted = co_await handshakeSocks5();
    else
        accepted = co_await handshakeHttp();
    co_return accepted;
}

asio::awaitable<void> InboundSession::sniff()
{
    auto executor = co_await asio::this_coro::executor;
    bool timedOut = false;
    std::unique_ptr<Deadline> deadline;
    for (;;) {
        auto result = Sniffer::sniff(m_buffer);
        if (result.isDone()) {
            m_sniffedProtocol = result.value.protocol;
            error_code ec;
            asio::ip::make_address(result.value.domain, ec);
            if (ec)
                m_sniffedDomain = result.value.domain;
            co_return;
        }
        if (result.isError() || timedOut)
            co_return;
        if (!deadline) {
            deadline = std::make_unique<Deadline>(executor, std::chrono::milliseconds(m_context.inbound.sniffTimeoutMs),
                                                  [this, &timedOut] {
                                                      timedOut = true;
                                                      error_code ignored;
                                                      m_client.socket().cancel(ignored);
                                                  });
        }
        bool received = co_await readMore();
        if (!received && !timedOut)
            co_return;
    }
}

asio::awaitable<void> InboundSession::serveDns()
{
    // DNS over TCP: each query and answer carries a two-byte length.
    for (;;) {
        while (m_buffer.size() < 2 || m_buffer.size() < 2u + (m_buffer[0] << 8 | m_buffer[1])) {
            if (!co_await readMore())
                co_return;
        }
        std::size_t length = static_cast<std::size_t>(m_buffer[0] << 8 | m_buffer[1]);
        std::vector<std::uint8_t> query(m_buffer.begin() + 2, m_buffer.begin() + 2 + static_cast<long>(length));
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + 2 + static_cast<long>(length));
        error_code ec;
        std::vector<std::uint8_t> answer = co_await m_context.resolver->exchange(query, ec);
        if (ec) {
            log(LogLevel::Error, "dns: exchange failed: " + ec.message());
            co_return;
        }
        std::string framed{static_cast<char>(answer.size() >> 8), static_cast<char>(answer.size() & 0xff)};
        framed.append(asText(answer));
        if (!co_await writeClient(framed))
            co_return;
    }
}

asio::awaitable<void> InboundSession::relay()
{
    auto self = shared_from_this();
    auto closeAll = [this] { close(); };
    auto finish = [this] {
        if (++m_directionsDone == 2)
            close();
    };
    asio::co_spawn(
        executor(),
        [self, closeAll, finish]() -> asio::awaitable<void> {
            co_await Relay::pipe(*self->m_upstream, self->m_client, closeAll,
                                 self->counter(&TrafficCounters::downlink));
            finish();
        },
        asio::detached);
    co_await Relay::pipe(m_client, *m_upstream, closeAll, counter(&TrafficCounters::uplink));
    finish();
}

asio::awaitable<void> InboundSession::run()
{
    auto self = shared_from_this();
    auto executor = co_await asio::this_coro::executor;
    if (!m_destinationKnown) {
        Deadline deadline(executor, kHandshakeTimeout, [this] { close(); });
        bool accepted = co_await handshake();
        if (!accepted || deadline.expired()) {
            if (deadline.expired())
                log(LogLevel::Error, "handshake timed out");
            close();
            co_return;
        }
    }
    if (m_udp) {
        co_await holdUdp();
        co_return;
    }
    if (m_context.inbound.sniff)
        co_await sniff();
    if (m_closed)
        co_return;

    RouteContext route =
        RouteContext::of(m_context.inbound.tag, "tcp", m_destination, m_sniffedProtocol, m_sniffedDomain);
    if (m_findProcess && m_context.router->needsProcess())
        route.processPath = m_findProcess();
    if (m_context.inbound.sniffOverrideDestination && !m_sniffedDomain.empty())
        m_destination.domain = m_sniffedDomain;

    int ruleIndex = -1;
    const std::string& tag = m_context.router->select(route, &ruleIndex);
    Outbound& outbound = *m_context.outbounds.at(tag);
    std::string matched = ruleIndex >= 0 ? "match[" + std::to_string(ruleIndex) + "]" : "final";
    log(LogLevel::Info, "inbound connection to " + m_destination.toString() +
                            (route.processPath.empty() ? "" : " from " + route.processPath) +
                            (m_sniffedProtocol.empty() ? "" : " (" + m_sniffedProtocol + ")") + ", " + matched +
                            " => " + tag);

    if (outbound.resolved().type() == "dns") {
        co_await serveDns();
        close();
        co_return;
    }
    error_code ec;
    m_upstream = co_await outbound.dial(m_destination, ec);
    if (m_closed) {
        if (m_upstream)
            m_upstream->close();
        co_return;
    }
    if (ec || !m_upstream) {
        if (outbound.resolved().type() == "block")
            log(LogLevel::Info, "blocked connection to " + m_destination.toString());
        else
            log(LogLevel::Error, "open connection to " + m_destination.toString() + " using " +
                                     outbound.resolved().name() + ": " + ec.message());
        close();
        co_return;
    }
    if (!m_buffer.empty()) {
        co_await m_upstream->write(asio::buffer(m_buffer), ec);
        if (!ec)
            TrafficCounters::add(counter(&TrafficCounters::uplink), m_buffer.size());
        m_buffer.clear();
        m_buffer.shrink_to_fit();
        if (ec) {
            log(LogLevel::Error, "write to " + outbound.resolved().name() + ": " + ec.message());
            close();
            co_return;
        }
    }
    co_await relay();
}

} // namespace kelmora::engine
