#pragma once

#include "outbound/Outbound.h"
#include "proto/AeadCipher.h"
#include "transport/ServerConnector.h"

#include <vector>

namespace kelmora::engine {

// Shadowsocks AEAD (SIP004): over TCP the destination in SOCKS5 form is the first sealed payload; over UDP every
// datagram carries its own.
class ShadowsocksOutbound final : public Outbound {
public:
    ShadowsocksOutbound(const OutboundOptions& options, DnsResolver& resolver);
    asio::awaitable<std::unique_ptr<Stream>> dial(const Destination& destination, error_code& ec) override;
    // One UDP socket to the server for every destination: each datagram sealed on its own.
    asio::awaitable<std::shared_ptr<PacketConn>> dialPacket(const Destination& destination, error_code& ec) override;
    [[nodiscard]] bool sharesPacketConn() const override { return true; }

private:
    ServerConnector m_connector;
    DnsResolver& m_resolver;
    std::string m_server;
    std::uint16_t m_serverPort = 0;
    AeadCipher::Kind m_kind;
    std::vector<std::uint8_t> m_masterKey;
    bool m_tcp = true;
    bool m_udp = true;
};

} // namespace kelmora::engine
