#pragma once

#include "outbound/Outbound.h"
#include "transport/ServerConnector.h"

namespace kelmora::engine {

// Trojan: hex(SHA-224(password)) CRLF, CONNECT, the SOCKS5-form destination, CRLF, then the raw stream.
class TrojanOutbound final : public Outbound {
public:
    TrojanOutbound(const OutboundOptions& options, DnsResolver& resolver);
    asio::awaitable<std::unique_ptr<Stream>> dial(const Destination& destination, error_code& ec) override;
    // UDP: one stream per destination.
    asio::awaitable<std::shared_ptr<PacketConn>> dialPacket(const Destination& destination, error_code& ec) override;

    static constexpr std::uint8_t kConnect = 1;
    static constexpr std::uint8_t kUdpAssociate = 3;
    static std::vector<std::uint8_t> requestHeader(const std::string& passwordHash, const Destination& destination,
                                                   std::uint8_t command = kConnect);
    static std::string passwordHash(const std::string& password);

private:
    ServerConnector m_connector;
    std::string m_hash;
    bool m_tcp = true;
    bool m_udp = true;
};

} // namespace kelmora::engine
