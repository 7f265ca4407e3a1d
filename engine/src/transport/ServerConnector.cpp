#include "transport/ServerConnector.h"

#include "common/Log.h"
#include "config/ConfigReader.h"
#include "transport/Deadline.h"
#include "transport/Dialer.h"
#include "transport/Http2Stream.h"
#include "transport/HttpStream.h"
#include "transport/HttpUpgradeStream.h"
#include "transport/Tls13Stream.h"
#include "transport/TlsStream.h"
#include "transport/WebSocketStream.h"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cctype>
#include <random>

#ifndef _WIN32
#include <sys/socket.h>
#endif

namespace kelmora::engine {

namespace {

// Fingerprint names are compared without regard to case, as the application's own readers compare them.
std::optional<TlsFingerprint> fingerprintNamed(std::string name)
{
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return tlsFingerprintFromName(name);
}

std::size_t randomIndex(std::size_t count)
{
    static thread_local std::minstd_rand generator{std::random_device{}()};
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(generator);
}

} // namespace

ServerConnector::ServerConnector(const OutboundOptions& options, DnsResolver& resolver)
    : m_options(options), m_resolver(resolver), m_tickets(std::make_shared<TlsTicketStore>()),
      m_keyShares(std::make_shared<KeyShareSpare>())
{
    if (m_options.tls.enabled) {
        // The WebSocket and HTTP upgrade handshakes are HTTP/1.1; say so when the document names no protocol.
        bool upgrades = m_options.transport.kind == TransportKind::WebSocket ||
                        m_options.transport.kind == TransportKind::HttpUpgrade;
        if (upgrades && m_options.tls.alpn.empty())
            m_options.tls.alpn = {"http/1.1"};
        // HTTP/2 (the gRPC transport, the HTTP transport over TLS) is negotiated as "h2": first when the document
        // lists other protocols, alone when it lists none.
        std::vector<std::string>& alpn = m_options.tls.alpn;
        bool http2 = m_options.transport.kind == TransportKind::Grpc || m_options.transport.kind == TransportKind::Http;
        if (http2 && std::find(alpn.begin(), alpn.end(), "h2") == alpn.end())
            alpn.insert(alpn.begin(), "h2");
        m_tls = TlsStream::makeContext(m_options.tls);
        if (m_options.tls.reality.enabled) {
            // REALITY runs only on the engine's own client; without a fingerprint it sends Chrome's hello.
            const std::string& name = m_options.tls.utlsFingerprint.empty() ? "chrome" : m_options.tls.utlsFingerprint;
            m_fingerprint = fingerprintNamed(name);
            if (!m_fingerprint || !ClientHelloShape(*m_fingerprint, 0).offersTls13())
                throw ConfigError("tls: REALITY needs a TLS 1.3 uTLS fingerprint, not \"" + name + "\"");
        } else if (!m_options.tls.utlsFingerprint.empty() && !m_options.flow.empty()) {
            // The Vision flow needs the engine's own client: a fingerprint it cannot copy gives way to Chrome's.
            m_fingerprint = fingerprintNamed(m_options.tls.utlsFingerprint);
            if (!m_fingerprint || !ClientHelloShape(*m_fingerprint, 0).offersTls13()) {
                logWarn(logTag(), "uTLS fingerprint \"" + m_options.tls.utlsFingerprint +
                                      "\" cannot carry the Vision flow (it needs TLS 1.3); Chrome's hello is sent");
                m_fingerprint = TlsFingerprint::Chrome;
            }
        } else if (!m_options.tls.utlsFingerprint.empty()) {
            m_fingerprint = fingerprintNamed(m_options.tls.utlsFingerprint);
            if (!m_fingerprint) {
                logWarn(logTag(), "uTLS fingerprint \"" + m_options.tls.utlsFingerprint +
                                      "\" is not known; the standard TLS hello is sent");
            } else if (!ClientHelloShape(*m_fingerprint, 0).offersTls13()) {
                // A browser that sends a TLS 1.2 hello cannot be copied by the TLS 1.3 client.
                logWarn(logTag(), "uTLS fingerprint \"" + m_options.tls.utlsFingerprint +
                                      "\" sends a TLS 1.2 hello; the standard TLS hello is sent");
                m_fingerprint.reset();
            }
        }
        // The Vision flow leaves the TLS records for the TCP connection beneath them, which only the engine's own
        // client hands out (OpenSSL reads the socket itself): without a usable fingerprint it sends Chrome's hello.
        if (!m_fingerprint && !m_options.flow.empty())
            m_fingerprint = TlsFingerprint::Chrome;
    }
}

std::string ServerConnector::logTag() const
{
    return "outbound/" + m_options.type + "[" + m_options.tag + "]";
}

std::string ServerConnector::serverHostPort() const
{
    bool v6 = m_options.server.find(':') != std::string::npos;
    return (v6 ? "[" + m_options.server + "]" : m_options.server) + ":" + std::to_string(m_options.serverPort);
}

asio::awaitable<std::unique_ptr<Stream>> ServerConnector::connect(error_code& ec)
{
    auto executor = co_await asio::this_coro::executor;
    auto tcp = co_await Dialer::connect(m_resolver, m_options.server, m_options.serverPort, ec);
    if (ec)
        co_return nullptr;
    const TransportOptions& transport = m_options.transport;
    if (!m_tls && transport.kind == TransportKind::Tcp)
        co_return tcp;

    // The TLS and transport handshakes share one time limit. The socket moves from layer to layer, so expiry shuts
    // the descriptor down (without closing it), which fails whatever operation is pending on it.
    auto shutDown = [](asio::ip::tcp::socket& socket) {
#ifdef _WIN32
        // Pending overlapped operations outlive a shutdown on Windows: cancel them as well.
        SOCKET descriptor = socket.native_handle();
        return [descriptor] {
            ::shutdown(descriptor, SD_BOTH);
            CancelIoEx(reinterpret_cast<HANDLE>(descriptor), nullptr);
        };
#else
        int descriptor = socket.native_handle();
        return [descriptor] { ::shutdown(descriptor, SHUT_RDWR); };
#endif
    };
    std::optional<Deadline> deadline;
    deadline.emplace(executor, kHandshakeTimeout, shutDown(tcp->socket()));
    if (m_fingerprint) {
        auto stream = co_await connectTls13(std::move(tcp), ec);
        if (!ec)
            co_return co_await openTransport(std::move(stream), ec);
        if (ec != makeError(Tls13Error::Tls12Only))
            co_return nullptr;
        // OpenSSL's handshake on a new connection, with a time limit of its own.
        logInfo(logTag(), "the server speaks only TLS 1.2; the standard TLS hello is sent");
        deadline.reset();
        tcp = co_await Dialer::connect(m_resolver, m_options.server, m_options.serverPort, ec);
        if (ec)
            co_return nullptr;
        deadline.emplace(executor, kHandshakeTimeout, shutDown(tcp->socket()));
    }
    asio::ip::tcp::socket& rawSocket = tcp->socket();
    std::unique_ptr<Stream> stream;
    if (m_tls) {
        stream = co_await TlsStream::connect(std::move(rawSocket), *m_tls, m_options.tls, m_options.server, ec);
        if (ec)
            co_return nullptr;
    } else {
        stream = std::move(tcp);
    }
    co_return co_await openTransport(std::move(stream), ec);
}

asio::awaitable<std::unique_ptr<Stream>> ServerConnector::connectTls13(std::unique_ptr<Stream> carrier, error_code& ec)
{
    std::string reason;
    const bool reality = m_options.tls.reality.enabled;
    auto settings =
        reality
            ? Tls13Stream::realitySettings(m_options.tls, m_options.server, *m_fingerprint, {}, m_keyShares)
            : Tls13Stream::settingsFor(m_options.tls, m_options.server, *m_tls, *m_fingerprint, m_tickets, m_keyShares);
    auto stream = co_await Tls13Stream::connect(std::move(carrier), std::move(settings), ec, reason);
    // The next connection's key shares are made once this one has moved on (it waits for the server by then).
    // g++ 12 miscompiles a co_await among a call's arguments (the frame's members went bad): hence the local.
    auto executor = co_await asio::this_coro::executor;
    std::shared_ptr<KeyShareSpare> spare = m_keyShares;
    asio::post(executor, [spare] { spare->refill(); });
    // A REALITY server never answers as TLS 1.2 itself: that is the site it imitates.
    if (reality && ec == makeError(Tls13Error::Tls12Only)) {
        reason = "reality: the server passed the connection through to a TLS 1.2 site";
        ec = makeError(Tls13Error::HandshakeFailed);
    }
    if (ec && ec != makeError(Tls13Error::Tls12Only))
        logWarn(logTag(), reason);
    co_return stream;
}

asio::awaitable<std::unique_ptr<Stream>> ServerConnector::openTransport(std::unique_ptr<Stream> stream, error_code& ec)
{
    const TransportOptions& transport = m_options.transport;
    if (transport.kind == TransportKind::WebSocket)
        co_return co_await WebSocketStream::open(std::move(stream), transport, serverHostPort(), ec);
    if (transport.kind == TransportKind::HttpUpgrade) {
        std::string host = !transport.host.empty()             ? transport.host
                           : !m_options.tls.serverName.empty() ? m_options.tls.serverName
                                                               : m_options.server;
        co_return co_await HttpUpgradeStream::open(std::move(stream), transport, host, ec);
    }
    if (transport.kind == TransportKind::Grpc || (transport.kind == TransportKind::Http && m_tls)) {
        Http2Stream::Request request;
        request.gun = transport.kind == TransportKind::Grpc;
        request.tls = m_tls != nullptr;
        request.path = transport.path;
        request.idleTimeout = transport.idleTimeout;
        request.pingTimeout = transport.pingTimeout;
        request.logTag = logTag();
        if (request.gun) {
            request.authority = !m_options.tls.serverName.empty() ? m_options.tls.serverName : serverHostPort();
        } else {
            // One of the hosts for each connection, as v2ray's client picks them.
            request.method = transport.method;
            request.headers = transport.headers;
            request.authority =
                transport.hosts.empty() ? serverHostPort() : transport.hosts[randomIndex(transport.hosts.size())];
        }
        co_return co_await Http2Stream::open(std::move(stream), std::move(request), ec);
    }
    if (transport.kind == TransportKind::Http)
        co_return std::make_unique<HttpStream>(std::move(stream), transport, serverHostPort());
    co_return stream;
}

asio::awaitable<std::unique_ptr<Stream>> ServerConnector::connectWithHeader(const std::vector<std::uint8_t>& header,
                                                                            error_code& ec)
{
    auto stream = co_await connect(ec);
    if (ec)
        co_return nullptr;
    co_await stream->write(asio::buffer(header), ec);
    if (ec)
        co_return nullptr;
    co_return stream;
}

} // namespace kelmora::engine
