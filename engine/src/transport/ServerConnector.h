#pragma once

#include "config/Config.h"
#include "transport/Stream.h"

#include <boost/asio/ssl/context.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelmora::engine {

class DnsResolver;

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
    asio::awaitable<std::unique_ptr<Stream>> connectLayers(error_code& ec);
    [[nodiscard]] std::string serverHostPort() const;

    OutboundOptions m_options;
    DnsResolver& m_resolver;
    std::shared_ptr<asio::ssl::context> m_tls;
};

} // namespace kelmora::engine
