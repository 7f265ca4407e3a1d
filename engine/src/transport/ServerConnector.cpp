#include "transport/ServerConnector.h"

#include "common/Log.h"
#include "transport/Deadline.h"
#include "transport/Dialer.h"
#include "transport/HttpStream.h"
#include "transport/HttpUpgradeStream.h"
#include "transport/TlsStream.h"
#include "transport/WebSocketStream.h"

#include <boost/asio/this_coro.hpp>

#ifndef _WIN32
#include <sys/socket.h>
#endif

namespace kelmora::engine {

ServerConnector::ServerConnector(const OutboundOptions& options, DnsResolver& resolver)
    : m_options(options), m_resolver(resolver)
{
    if (m_options.tls.enabled) {
        // The WebSocket and HTTP upgrade handshakes are HTTP/1.1; say so when the document names no protocol.
        bool upgrades = m_options.transport.kind == TransportKind::WebSocket ||
                        m_options.transport.kind == TransportKind::HttpUpgrade;
        if (upgrades && m_options.tls.alpn.empty())
            m_options.tls.alpn = {"http/1.1"};
        m_tls = TlsStream::makeContext(m_options.tls);
        if (!m_options.tls.utlsFingerprint.empty())
            logWarn("outbound/" + m_options.type + "[" + m_options.tag + "]",
                    "uTLS fingerprint \"" + m_options.tls.utlsFingerprint +
                        "\" is not available; the standard TLS hello is sent");
    }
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
    std::unique_ptr<Stream> stream;
    if (!m_tls && transport.kind == TransportKind::Tcp)
        co_return tcp;

    asio::ip::tcp::socket& rawSocket = tcp->socket();
    // The TLS and transport handshakes share one time limit. The socket moves from layer to layer, so expiry shuts
    // the descriptor down (without closing it), which fails whatever operation is pending on it.
#ifdef _WIN32
    // Pending overlapped operations outlive a shutdown on Windows: cancel them as well.
    SOCKET descriptor = rawSocket.native_handle();
    Deadline deadline(executor, kHandshakeTimeout, [descriptor] {
        ::shutdown(descriptor, SD_BOTH);
        CancelIoEx(reinterpret_cast<HANDLE>(descriptor), nullptr);
    });
#else
    int descriptor = rawSocket.native_handle();
    Deadline deadline(executor, kHandshakeTimeout, [descriptor] { ::shutdown(descriptor, SHUT_RDWR); });
#endif
    if (m_tls && transport.kind == TransportKind::WebSocket) {
        TlsSocket tls(std::move(rawSocket), *m_tls);
        co_await TlsStream::handshake(tls, m_options.tls, m_options.server, ec);
        if (ec)
            co_return nullptr;
        co_return co_await WebSocketStream::open(std::move(tls), transport, serverHostPort(), ec);
    }
    if (m_tls) {
        stream = co_await TlsStream::connect(std::move(rawSocket), *m_tls, m_options.tls, m_options.server, ec);
        if (ec)
            co_return nullptr;
    } else if (transport.kind == TransportKind::WebSocket) {
        co_return co_await WebSocketStream::open(std::move(rawSocket), transport, serverHostPort(), ec);
    } else {
        stream = std::move(tcp);
    }
    if (transport.kind == TransportKind::HttpUpgrade) {
        std::string host = !transport.host.empty()           ? transport.host
                           : !m_options.tls.serverName.empty() ? m_options.tls.serverName
                                                               : m_options.server;
        co_return co_await HttpUpgradeStream::open(std::move(stream), transport, host, ec);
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
