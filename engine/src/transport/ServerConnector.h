#pragma once

#include "config/Config.h"
#include "proto/TlsClientHello.h"
#include "transport/Stream.h"

#include <boost/asio/ssl/context.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelmora::engine {

class DnsResolver;
class TlsTicketStore;
class KeyShareSpare;

// Opens the carrier stream to a proxy server as the outbound describes it: TCP, then TLS when enabled, then the
// WebSocket, HTTP upgrade or HTTP transport. The proxy protocol runs on top of what this returns.
class ServerConnector {
public:
    static constexpr std::chrono::seconds kHandshakeTimeout{15};

    // Throws ConfigError when the TLS settings cannot be used.
    ServerConnector(const OutboundOptions& options, DnsResolver& resolver);

    asio::awaitable<std::unique_ptr<Stream>> connect(error_code& ec);
    // Connects and sends a proxy protocol's request header ahead of any data; null with ec set on failure.
    asio::awaitable<std::unique_ptr<Stream>> connectWithHeader(const std::vector<std::uint8_t>& header, error_code& ec);

private:
    // The engine's own TLS 1.3 handshake on `carrier`; null with ec set on failure (Tls13Error::Tls12Only when the
    // server answered as TLS 1.2, which the caller retries with OpenSSL's handshake).
    asio::awaitable<std::unique_ptr<Stream>> connectTls13(std::unique_ptr<Stream> carrier, error_code& ec);
    // The transport (WebSocket, HTTP upgrade, HTTP) over a connected TLS or TCP stream.
    asio::awaitable<std::unique_ptr<Stream>> openTransport(std::unique_ptr<Stream> stream, error_code& ec);
    [[nodiscard]] std::string serverHostPort() const;
    [[nodiscard]] std::string logTag() const;

    OutboundOptions m_options;
    DnsResolver& m_resolver;
    std::shared_ptr<asio::ssl::context> m_tls;
    // Set when the document asks for a browser's hello: the engine's own TLS 1.3 client runs the handshake.
    std::optional<TlsFingerprint> m_fingerprint;
    // The server's session tickets for the engine's own client (never for REALITY).
    std::shared_ptr<TlsTicketStore> m_tickets;
    // The key shares of the next hello, made once a handshake is over.
    std::shared_ptr<KeyShareSpare> m_keyShares;
};

} // namespace kelmora::engine
