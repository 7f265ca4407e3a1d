#pragma once

#include "outbound/Outbound.h"
#include "transport/ServerConnector.h"

#include <array>

namespace kelmora::engine {

// VLESS version 0 without flow: a request header (version, UUID, no addons, TCP, port, destination), then the raw
// stream; the server's data starts with version and addons, which are skipped.
class VlessOutbound final : public Outbound {
public:
    VlessOutbound(const OutboundOptions& options, DnsResolver& resolver);
    asio::awaitable<std::unique_ptr<Stream>> dial(const Destination& destination, error_code& ec) override;

    static std::vector<std::uint8_t> requestHeader(const std::array<std::uint8_t, 16>& uuid,
                                                   const Destination& destination);

private:
    ServerConnector m_connector;
    std::array<std::uint8_t, 16> m_uuid{};
    bool m_tcp = true;
};

} // namespace kelmora::engine
