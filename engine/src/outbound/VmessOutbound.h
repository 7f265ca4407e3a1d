#pragma once

#include "outbound/Outbound.h"
#include "proto/VmessRequest.h"
#include "transport/ServerConnector.h"

#include <array>

namespace kelmora::engine {

// VMess AEAD with alter ID 0: a sealed request header, then chunked bodies in both directions.
class VmessOutbound final : public Outbound {
public:
    VmessOutbound(const OutboundOptions& options, DnsResolver& resolver);
    asio::awaitable<std::unique_ptr<Stream>> dial(const Destination& destination, error_code& ec) override;
    // UDP (command 2): one stream per destination, every body chunk one datagram.
    asio::awaitable<std::shared_ptr<PacketConn>> dialPacket(const Destination& destination, error_code& ec) override;

private:
    // Connects and sends the sealed request header; `header` receives the body keys.
    asio::awaitable<std::unique_ptr<Stream>> openRequest(const Destination& destination, std::uint8_t command,
                                                         VmessRequest::Header& header, error_code& ec);

    ServerConnector m_connector;
    std::array<std::uint8_t, 16> m_commandKey{};
    std::uint8_t m_security = 0;
    std::uint8_t m_options = 0;
    bool m_tcp = true;
    bool m_udp = true;
};

} // namespace kelmora::engine
