#pragma once

#include "outbound/Outbound.h"
#include "transport/ServerConnector.h"

#include <array>

namespace kelmora::engine {

// VLESS version 0: a request header (version, UUID, addons, command, port, destination), then the raw stream (TCP)
// or u16be length-prefixed datagrams (UDP); the server's data starts with version and addons, which are skipped.
// With the flow "xtls-rprx-vision" (over the engine's own TLS 1.3 client) the addons name the flow and the stream is
// VisionStream's; UDP then goes as XUDP, one mux connection per client carrying datagrams to every destination.
class VlessOutbound final : public Outbound {
public:
    VlessOutbound(const OutboundOptions& options, DnsResolver& resolver);
    asio::awaitable<std::unique_ptr<Stream>> dial(const Destination& destination, error_code& ec) override;
    // UDP: one stream per destination; with the Vision flow one XUDP connection per client.
    asio::awaitable<std::shared_ptr<PacketConn>> dialPacket(const Destination& destination, error_code& ec) override;
    asio::awaitable<std::shared_ptr<PacketConn>> dialPacketFrom(const Destination& destination,
                                                                const Destination& source, error_code& ec) override;
    [[nodiscard]] bool sharesPacketConn() const override { return m_vision; }

    static constexpr std::uint8_t kTcp = 1;
    static constexpr std::uint8_t kUdp = 2;
    static constexpr std::uint8_t kMux = 3;
    static std::vector<std::uint8_t> requestHeader(const std::array<std::uint8_t, 16>& uuid,
                                                   const Destination& destination, std::uint8_t command = kTcp,
                                                   const std::vector<std::uint8_t>& addons = {});
    static std::vector<std::uint8_t> muxRequestHeader(const std::array<std::uint8_t, 16>& uuid,
                                                      const std::vector<std::uint8_t>& addons);

private:
    // A connection of the Vision flow whose request is `header`.
    asio::awaitable<std::unique_ptr<Stream>> dialVision(const std::vector<std::uint8_t>& header, error_code& ec);

    ServerConnector m_connector;
    std::array<std::uint8_t, 16> m_uuid{};
    bool m_tcp = true;
    bool m_udp = true;
    bool m_vision = false;
};

} // namespace kelmora::engine
