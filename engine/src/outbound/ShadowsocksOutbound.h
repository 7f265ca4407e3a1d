#pragma once

#include "outbound/Outbound.h"
#include "proto/AeadCipher.h"
#include "proto/Shadowsocks2022.h"
#include "transport/ServerConnector.h"

#include <vector>

namespace kelmora::engine {

// Shadowsocks AEAD (SIP004): over TCP the destination in SOCKS5 form is the first sealed payload; over UDP every
// datagram carries its own. The 2022 methods take a base64 key instead of a password, a timestamped request header
// and, over UDP, one session with numbered packets per path.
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
    std::vector<std::uint8_t> m_masterKey; // the 2022 methods: the key itself
    bool m_2022 = false;
    std::unique_ptr<Shadowsocks2022SaltPool> m_salts;
    bool m_tcp = true;
    bool m_udp = true;
};

} // namespace kelmora::engine
