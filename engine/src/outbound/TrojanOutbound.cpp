#include "outbound/TrojanOutbound.h"

#include "config/ConfigReader.h"
#include "outbound/StreamPacketConn.h"
#include "proto/PacketFraming.h"
#include "proto/SocksAddress.h"

#include <boost/asio/this_coro.hpp>

#include <openssl/evp.h>

namespace kelmora::engine {

namespace {

// Every packet names its destination (and, from the server, its source).
class TrojanPacketConn final : public StreamPacketConn {
public:
    using StreamPacketConn::StreamPacketConn;

protected:
    bool encode(const Destination& destination, std::span<const std::uint8_t> payload,
                std::vector<std::uint8_t>& out) override
    {
        if (payload.size() > 0xffff)
            return false;
        TrojanPacket::write(destination, payload, out);
        return true;
    }
    bool decode(std::span<const std::uint8_t> input, std::size_t& consumed, const Emit& emit,
                std::string& error) override
    {
        consumed = 0;
        for (;;) {
            auto packet = TrojanPacket::parse(input.subspan(consumed));
            if (packet.isError()) {
                error = "Trojan UDP packet: " + packet.error;
                return false;
            }
            if (!packet.isDone())
                return true;
            emit(packet.value.destination, packet.value.payload);
            consumed += packet.consumed;
        }
    }
};

} // namespace

std::string TrojanOutbound::passwordHash(const std::string& password)
{
    unsigned char digest[28];
    unsigned length = 0;
    EVP_Digest(password.data(), password.size(), digest, &length, EVP_sha224(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0x0f];
    }
    return text;
}

std::vector<std::uint8_t> TrojanOutbound::requestHeader(const std::string& hash, const Destination& destination,
                                                        std::uint8_t command)
{
    std::vector<std::uint8_t> header;
    header.reserve(hash.size() + 8 + 256);
    header.assign(hash.begin(), hash.end());
    header.push_back('\r');
    header.push_back('\n');
    header.push_back(command);
    SocksAddress::write(destination, header);
    header.push_back('\r');
    header.push_back('\n');
    return header;
}

TrojanOutbound::TrojanOutbound(const OutboundOptions& options, DnsResolver& resolver)
    : Outbound("trojan", options.tag), m_connector(options, resolver), m_hash(passwordHash(options.password)),
      m_tcp(options.network != "udp"), m_udp(options.network != "tcp")
{
    if (options.password.empty())
        throw ConfigError(name() + ": a password is required");
}

asio::awaitable<std::unique_ptr<Stream>> TrojanOutbound::dial(const Destination& destination, error_code& ec)
{
    if (!m_tcp) {
        ec = asio::error::operation_not_supported;
        co_return nullptr;
    }
    co_return co_await m_connector.connectWithHeader(requestHeader(m_hash, destination), ec);
}

asio::awaitable<std::shared_ptr<PacketConn>> TrojanOutbound::dialPacket(const Destination& destination, error_code& ec)
{
    if (!m_udp) {
        ec = asio::error::operation_not_supported;
        co_return nullptr;
    }
    auto stream = co_await m_connector.connectWithHeader(requestHeader(m_hash, destination, kUdpAssociate), ec);
    if (ec)
        co_return nullptr;
    co_return std::make_shared<TrojanPacketConn>(co_await asio::this_coro::executor, std::move(stream), name());
}

} // namespace kelmora::engine
