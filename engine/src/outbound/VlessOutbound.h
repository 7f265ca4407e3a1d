#pragma once

#include "outbound/Outbound.h"
#include "transport/ServerConnector.h"

#include <array>

namespace kelmora::engine {

// VLESS version 0: a request header (version, UUID, addons, command, port, destination), then the raw stream (TCP)
// or u16be length-prefixed datagrams (UDP); the server's data starts with version and addons, which are skipped.
// With the flow "xtls-rprx-vision" (TCP only, over the engine's own TLS 1.3 client) the addons name the flow and the
// stream is VisionStream's.
class VlessOutbound final : public Outbound {
public:
    VlessOutbound(const OutboundOptions& options, DnsResolver& resolver);
    asio::awaitable<std::unique_ptr<Stream>> dial(const Destination& destination, error_code& ec) override;
    // UDP: one stream per destination.
    asio::awaitable<std::shared_ptr<PacketConn>> dialPacket(const Destination& destination, error_code& ec) override;

    static constexpr std::uint8_t kTcp = 1;
    static constexpr std::uint8_t kUdp = 2;
    static std::vector<std::uint8_t> requestHeader(const std::array<std::uint8_t, 16>& uuid,
                                                   const Destination& destination, std::uint8_t command = kTcp,
                                                   const std::vector<std::uint8_t>& addons = {});

private:
    ServerConnector m_connector;
    std::array<std::uint8_t, 16> m_uuid{};
    bool m_tcp = true;
    bool m_udp = true;
    bool m_vision = false;
    bool m_udpRefusalLogged = false;
};

} // namespace kelmora::engine
