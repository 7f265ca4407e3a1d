#include "outbound/ShadowsocksOutbound.h"

#include "transport/SocketMark.h"

#include "common/Log.h"
#include "config/ConfigReader.h"
#include "dns/DnsResolver.h"
#include "outbound/CodecStream.h"
#include "proto/ShadowsocksDecoder.h"
#include "proto/ShadowsocksEncoder.h"
#include "proto/ShadowsocksKeys.h"
#include "proto/ShadowsocksPacket.h"
#include "proto/Shadowsocks2022.h"
#include "proto/SocksAddress.h"
#include "transport/Datagrams.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/this_coro.hpp>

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
    bool decode(std::span<const std::uint8_t> input, std::size_t& consumed, std::span<std::uint8_t> out,
                std::size_t& produced, bool&, std::string& error) override
    {
        if (m_decoder.decode(input, consumed, out, produced))
            return true;
        error = "Shadowsocks chunk fails authentication";
        return false;
    }

private:
    ShadowsocksEncoder m_encoder;
    ShadowsocksDecoder m_decoder;
};

// Shadowsocks 2022 over TCP: the request header (destination and padding) leaves with the first write, and the
// response must answer this request's salt within the allowed clock difference.
class Shadowsocks2022Stream final : public CodecStream {
public:
    Shadowsocks2022Stream(std::unique_ptr<Stream> inner, std::string tag, AeadCipher::Kind kind,
                          std::span<const std::uint8_t> key, const Destination& destination,
                          Shadowsocks2022SaltPool& salts)
        : CodecStream(std::move(inner), std::move(tag)), m_encoder(kind, key, destination),
          m_decoder(kind, key, m_encoder.salt(), &salts)
    {
    }

protected:
    void encode(std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& out) override
    {
        m_encoder.encode(plaintext, out);
    }
    bool decode(std::span<const std::uint8_t> input, std::size_t& consumed, std::span<std::uint8_t> out,
                std::size_t& produced, bool&, std::string& error) override
    {
        return m_decoder.decode(input, consumed, out, produced, error);
    }

private:
    Shadowsocks2022Encoder m_encoder;
    Shadowsocks2022Decoder m_decoder;
};

// Datagrams to and from the server's UDP port; anything from another sender or failing authentication is dropped.
class ShadowsocksPacketConn final : public PacketConn, public std::enable_shared_from_this<ShadowsocksPacketConn> {
public:
    // With `session`, datagrams take the 2022 form of that session; otherwise each is sealed on its own.
    ShadowsocksPacketConn(asio::ip::udp::socket socket, asio::ip::udp::endpoint server, std::string tag,
                          AeadCipher::Kind kind, std::span<const std::uint8_t> masterKey,
                          std::unique_ptr<Shadowsocks2022PacketSession> session = nullptr)
        : m_socket(std::move(socket)), m_server(server), m_tag(std::move(tag)), m_kind(kind),
          m_masterKey(masterKey.begin(), masterKey.end()), m_session(std::move(session))
    {
    }

    void start(Receiver receiver) override
    {
        m_receiver = std::move(receiver);
        asio::co_spawn(
            m_socket.get_executor(), [self = shared_from_this()]() { return self->readLoop(); }, asio::detached);
    }

    asio::awaitable<void> send(const Destination& destination, std::span<const std::uint8_t> payload,
                               error_code& ec) override
    {
        auto sealed = m_session ? m_session->seal(destination, payload)
                                : ShadowsocksPacket::seal(m_kind, m_masterKey, destination, payload);
        m_socket.send_to(asio::buffer(sealed), m_server, 0, ec);
        if (ec == asio::error::would_block || ec == asio::error::no_buffer_space)
            ec = {};
        co_return;
    }

    void close() override
    {
        m_closed = true;
        error_code ignored;
        m_socket.close(ignored);
    }

private:
    asio::awaitable<void> readLoop()
    {
        auto self = shared_from_this();
        error_code ec = co_await receiveDatagrams(
            m_socket, [this] { return m_closed; },
            [this](const asio::ip::udp::endpoint& sender, std::span<const std::uint8_t> datagram) {
                if (sender != m_server)
                    return;
                std::string error;
                if (m_session) {
                    auto opened = m_session->open(datagram, error);
                    if (opened && m_receiver)
                        m_receiver(opened->source, opened->payload);
                    if (!opened)
                        logDebug(m_tag, "UDP datagram dropped: " + error);
                    return;
                }
                auto opened = ShadowsocksPacket::open(m_kind, m_masterKey, datagram, error);
                if (!opened) {
                    logDebug(m_tag, "UDP datagram dropped: " + error);
                    return;
                }
                if (m_receiver)
                    m_receiver(opened->source, opened->payload);
            });
        if (ec)
            logDebug(m_tag, "UDP receive: " + ec.message());
        m_receiver = nullptr;
    }

    asio::ip::udp::socket m_socket;
    asio::ip::udp::endpoint m_server;
    std::string m_tag;
    AeadCipher::Kind m_kind;
    std::vector<std::uint8_t> m_masterKey;
    std::unique_ptr<Shadowsocks2022PacketSession> m_session;
    Receiver m_receiver;
    bool m_closed = false;
};

} // namespace

ShadowsocksOutbound::ShadowsocksOutbound(const OutboundOptions& options, DnsResolver& resolver)
    : Outbound("shadowsocks", options.tag), m_connector(options, resolver), m_resolver(resolver),
      m_server(options.server), m_serverPort(options.serverPort), m_tcp(options.network != "udp"),
      m_udp(options.network != "tcp")
{
    if (Shadowsocks2022::kindOf(options.method, m_kind)) {
        std::string error;
        m_masterKey = Shadowsocks2022::key(options.method, options.password, error);
        if (m_masterKey.empty())
            throw ConfigError(name() + ": " + error);
        m_2022 = true;
        m_salts = std::make_unique<Shadowsocks2022SaltPool>();
        return;
    }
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
    if (m_2022) {
        auto stream = std::make_unique<Shadowsocks2022Stream>(std::move(carrier), name(), m_kind, m_masterKey,
                                                              destination, *m_salts);
        // The header goes out at once, padded, so that protocols where the server speaks first work too.
        co_await stream->write(asio::const_buffer(), ec);
        if (ec)
            co_return nullptr;
        co_return stream;
    }
    auto stream = std::make_unique<ShadowsocksStream>(std::move(carrier), name(), m_kind, m_masterKey);
    std::vector<std::uint8_t> address;
    SocksAddress::write(destination, address);
    co_await stream->write(asio::buffer(address), ec);
    if (ec)
        co_return nullptr;
    co_return stream;
}

asio::awaitable<std::shared_ptr<PacketConn>> ShadowsocksOutbound::dialPacket(const Destination&, error_code& ec)
{
    if (!m_udp) {
        ec = asio::error::operation_not_supported;
        co_return nullptr;
    }
    auto executor = co_await asio::this_coro::executor;
    asio::ip::address address = asio::ip::make_address(m_server, ec);
    if (ec) {
        auto addresses = co_await m_resolver.resolve(m_server, ec);
        if (ec)
            co_return nullptr;
        if (addresses.empty()) {
            ec = asio::error::host_not_found;
            co_return nullptr;
        }
        address = addresses.front();
    }
    asio::ip::udp::endpoint server(address, m_serverPort);
    asio::ip::udp::socket socket(executor);
    socket.open(server.protocol(), ec);
    if (!ec && !SocketMark::apply(socket))
        ec = error_code(errno, asio::error::get_system_category());
    if (!ec)
        socket.bind({server.protocol(), 0}, ec);
    if (!ec)
        socket.non_blocking(true, ec);
    if (ec)
        co_return nullptr;
    std::unique_ptr<Shadowsocks2022PacketSession> session;
    if (m_2022)
        session = std::make_unique<Shadowsocks2022PacketSession>(m_kind, m_masterKey);
    co_return std::make_shared<ShadowsocksPacketConn>(std::move(socket), server, name(), m_kind, m_masterKey,
                                                      std::move(session));
}

} // namespace kelmora::engine
