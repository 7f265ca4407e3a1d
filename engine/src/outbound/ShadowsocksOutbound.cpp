#include "outbound/ShadowsocksOutbound.h"

#include "config/ConfigReader.h"
#include "outbound/CodecStream.h"
#include "proto/ShadowsocksDecoder.h"
#include "proto/ShadowsocksEncoder.h"
#include "proto/ShadowsocksKeys.h"
#include "proto/SocksAddress.h"

namespace kelmora::engine {

namespace {

class ShadowsocksStream final : public CodecStream {
public:
    ShadowsocksStream(std::unique_ptr<Stream> inner, std::string tag, AeadCipher::Kind kind,
                      std::span<const std::uint8_t> masterKey)
        : CodecStream(std::move(inner), std::move(tag)), m_encoder(kind, masterKey), m_decoder(kind, masterKey)
    {
    }

protected:
    void encode(std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& out) override
    {
        m_encoder.encode(plaintext, out);
    }
    bool decode(std::span<const std::uint8_t> input, std::size_t& consumed, std::vector<std::uint8_t>& out, bool&,
                std::string& error) override
    {
        if (m_decoder.decode(input, consumed, out))
            return true;
        error = "Shadowsocks chunk fails authentication";
        return false;
    }

private:
    ShadowsocksEncoder m_encoder;
    ShadowsocksDecoder m_decoder;
};

} // namespace

ShadowsocksOutbound::ShadowsocksOutbound(const OutboundOptions& options, DnsResolver& resolver)
    : Outbound("shadowsocks", options.tag), m_connector(options, resolver), m_tcp(options.network != "udp")
{
    if (!AeadCipher::fromName(options.method, m_kind))
        throw ConfigError(name() + ": method \"" + options.method + "\" is not supported");
    if (options.password.empty())
        throw ConfigError(name() + ": a password is required");
    m_masterKey = ShadowsocksKeys::masterKey(options.password, AeadCipher::keySize(m_kind));
}

asio::awaitable<std::unique_ptr<Stream>> ShadowsocksOutbound::dial(const Destination& destination, error_code& ec)
{
    if (!m_tcp) {
        ec = asio::error::operation_not_supported;
        co_return nullptr;
    }
    auto carrier = co_await m_connector.connect(ec);
    if (ec)
        co_return nullptr;
    auto stream = std::make_unique<ShadowsocksStream>(std::move(carrier), name(), m_kind, m_masterKey);
    std::vector<std::uint8_t> address;
    SocksAddress::write(destination, address);
    co_await stream->write(asio::buffer(address), ec);
    if (ec)
        co_return nullptr;
    co_return stream;
}

} // namespace kelmora::engine
