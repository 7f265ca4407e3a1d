#include "outbound/VmessOutbound.h"

#include "config/ConfigReader.h"
#include "common/Log.h"
#include "outbound/CodecStream.h"
#include "outbound/StreamPacketConn.h"
#include "proto/Uuid.h"
#include "proto/VmessBodyCodec.h"
#include "proto/VmessKdf.h"
#include "proto/VmessRequest.h"

#include <boost/asio/this_coro.hpp>

#include <openssl/rand.h>

#include <ctime>
#include <optional>

namespace kelmora::engine {

namespace {

// The body of one VMess request both ways: the request's encoder, and the response header that must be opened
// before its body can be decoded.
class VmessBody {
public:
    explicit VmessBody(const VmessRequest::Header& header)
        : encoder(header.security, header.options, header.bodyKey, header.bodyIv, true),
          m_responseKey(VmessRequest::responseSecret(header.bodyKey)),
          m_responseIv(VmessRequest::responseSecret(header.bodyIv)), m_responseCheck(header.responseCheck),
          m_security(header.security), m_options(header.options)
    {
    }

    // Opens the response header once it has fully arrived; `consumed` counts its bytes. False with `error` set
    // when the header fails its checks. The body decoder exists from then on.
    bool openResponse(std::span<const std::uint8_t> input, std::size_t& consumed, std::string& error)
    {
        consumed = 0;
        if (decoder)
            return true;
        auto header = VmessRequest::openResponse(input, m_responseKey, m_responseIv, m_responseCheck);
        if (header.isError()) {
            error = header.error;
            return false;
        }
        if (header.isDone()) {
            consumed = header.consumed;
            decoder.emplace(m_security, m_options, m_responseKey, m_responseIv, false);
        }
        return true;
    }

    VmessBodyCodec encoder;
    std::optional<VmessBodyCodec> decoder;

private:
    std::array<std::uint8_t, 16> m_responseKey;
    std::array<std::uint8_t, 16> m_responseIv;
    std::uint8_t m_responseCheck;
    std::uint8_t m_security;
    std::uint8_t m_options;
};

class VmessStream final : public CodecStream {
public:
    VmessStream(std::unique_ptr<Stream> inner, std::string tag, const VmessRequest::Header& header)
        : CodecStream(std::move(inner), std::move(tag)), m_body(header)
    {
    }

protected:
    void encode(std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& out) override
    {
        m_body.encoder.encode(plaintext, out);
    }
    bool encodeEnd(std::vector<std::uint8_t>& out) override
    {
        m_body.encoder.encodeEnd(out);
        return true;
    }
    bool decode(std::span<const std::uint8_t> input, std::size_t& consumed, std::span<std::uint8_t> out,
                std::size_t& produced, bool& ended, std::string& error) override
    {
        produced = 0;
        if (!m_body.openResponse(input, consumed, error))
            return false;
        if (!m_body.decoder)
            return true;
        std::size_t used = 0;
        bool ok = m_body.decoder->decode(input.subspan(consumed), used, out, produced, ended, error);
        consumed += used;
        return ok;
    }

private:
    VmessBody m_body;
};

// Datagrams of one destination: each goes out as one body chunk, and each chunk of the response is one datagram.
class VmessPacketConn final : public StreamPacketConn {
public:
    VmessPacketConn(asio::any_io_executor executor, std::unique_ptr<Stream> stream, std::string tag,
                    const VmessRequest::Header& header)
        : StreamPacketConn(std::move(executor), std::move(stream), std::move(tag)), m_body(header),
          m_destination(header.destination)
    {
    }

protected:
    bool encode(const Destination&, std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out) override
    {
        if (payload.empty() || payload.size() > VmessBodyCodec::kMaxPayload)
            return false;
        m_body.encoder.encode(payload, out);
        return true;
    }
    bool decode(std::span<const std::uint8_t> input, std::size_t& consumed, const Emit& emit,
                std::string& error) override
    {
        if (!m_body.openResponse(input, consumed, error))
            return false;
        if (!m_body.decoder)
            return true;
        while (!m_ended) {
            std::size_t used = 0;
            bool chunkDone = false;
            m_packet.clear();
            if (!m_body.decoder->decodeChunk(input.subspan(consumed), used, m_packet, m_ended, chunkDone, error))
                return false;
            consumed += used;
            if (!chunkDone)
                break;
            emit(m_destination, m_packet);
        }
        return true;
    }

private:
    VmessBody m_body;
    Destination m_destination;
    std::vector<std::uint8_t> m_packet;
    bool m_ended = false;
};

} // namespace

VmessOutbound::VmessOutbound(const OutboundOptions& options, DnsResolver& resolver)
    : Outbound("vmess", options.tag), m_connector(options, resolver), m_tcp(options.network != "udp"),
      m_udp(options.network != "tcp")
{
    auto uuid = Uuid::parse(options.uuid);
    if (!uuid)
        throw ConfigError(name() + ": the uuid is not a valid UUID");
    m_commandKey = VmessKdf::commandKey(*uuid);
    const std::string& security = options.security;
    // "auto" picks AES-GCM: x86-64 and ARMv8 machines this runs on have AES instructions.
    if (security == "auto" || security == "aes-128-gcm") {
        m_security = VmessRequest::Aes128Gcm;
        m_options = VmessRequest::ChunkStream | VmessRequest::ChunkMasking | VmessRequest::GlobalPadding;
    } else if (security == "chacha20-poly1305") {
        m_security = VmessRequest::Chacha20Poly1305;
        m_options = VmessRequest::ChunkStream | VmessRequest::ChunkMasking | VmessRequest::GlobalPadding;
    } else if (security == "none") {
        m_security = VmessRequest::None;
        m_options = VmessRequest::ChunkStream | VmessRequest::ChunkMasking;
    } else if (security == "zero") {
        m_security = VmessRequest::None;
        m_options = 0;
    } else {
        throw ConfigError(name() + ": security \"" + security + "\" is not supported");
    }
}

asio::awaitable<std::unique_ptr<Stream>> VmessOutbound::openRequest(const Destination& destination,
                                                                    std::uint8_t command, VmessRequest::Header& header,
                                                                    error_code& ec)
{
    RAND_bytes(header.bodyIv.data(), 16);
    RAND_bytes(header.bodyKey.data(), 16);
    RAND_bytes(&header.responseCheck, 1);
    header.options = m_options;
    header.security = m_security;
    header.command = command;
    header.destination = destination;
    std::uint8_t random[1 + 4 + 8];
    RAND_bytes(random, sizeof random);
    std::vector<std::uint8_t> padding(random[0] % 16);
    RAND_bytes(padding.data(), static_cast<int>(padding.size()));
    auto plain = VmessRequest::encodeHeader(header, padding);
    auto sealed = VmessRequest::seal(m_commandKey, plain, static_cast<std::int64_t>(std::time(nullptr)),
                                     std::span<const std::uint8_t, 4>(random + 1, 4),
                                     std::span<const std::uint8_t, 8>(random + 5, 8));
    co_return co_await m_connector.connectWithHeader(sealed, ec);
}

asio::awaitable<std::unique_ptr<Stream>> VmessOutbound::dial(const Destination& destination, error_code& ec)
{
    if (!m_tcp) {
        ec = asio::error::operation_not_supported;
        co_return nullptr;
    }
    VmessRequest::Header header;
    auto carrier = co_await openRequest(destination, VmessRequest::Tcp, header, ec);
    if (ec)
        co_return nullptr;
    co_return std::make_unique<VmessStream>(std::move(carrier), name(), header);
}

asio::awaitable<std::shared_ptr<PacketConn>> VmessOutbound::dialPacket(const Destination& destination, error_code& ec)
{
    // Without the chunk stream ("zero") the body has no boundaries to carry datagrams in.
    if (!m_udp || !(m_options & VmessRequest::ChunkStream)) {
        ec = asio::error::operation_not_supported;
        co_return nullptr;
    }
    VmessRequest::Header header;
    auto carrier = co_await openRequest(destination, VmessRequest::Udp, header, ec);
    if (ec)
        co_return nullptr;
    co_return std::make_shared<VmessPacketConn>(co_await asio::this_coro::executor, std::move(carrier), name(), header);
}

} // namespace kelmora::engine
