#pragma once

#include "outbound/Outbound.h"
#include "proto/AeadCipher.h"
#include "transport/ServerConnector.h"

#include <vector>

namespace kelmora::engine {

// Shadowsocks AEAD (SIP004) over TCP: the destination in SOCKS5 form is the first sealed payload.
class ShadowsocksOutbound final : public Outbound {
public:
    ShadowsocksOutbound(const OutboundOptions& options, DnsResolver& resolver);
    asio::awaitable<std::unique_ptr<Stream>> dial(const Destination& destination, error_code& ec) override;

private:
    ServerConnector m_connector;
    AeadCipher::Kind m_kind;
    std::vector<std::uint8_t> m_masterKey;
    bool m_tcp = true;
};

} // namespace kelmora::engine
