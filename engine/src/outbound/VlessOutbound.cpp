#include "outbound/VlessOutbound.h"

#include "common/Log.h"
#include "config/ConfigReader.h"
#include "outbound/StreamPacketConn.h"
#include "proto/Blake3.h"
#include "proto/MuxFrame.h"
#include "proto/PacketFraming.h"
#include "proto/SocksAddress.h"
#include "proto/Uuid.h"
#include "proto/VisionPadding.h"
#include "transport/Tls13Stream.h"

#include <boost/asio/this_coro.hpp>
#include <boost/system/errc.hpp>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

namespace kelmora::engine {

namespace {

// Skips the response header (version 0, addons length, addons) that precedes the server's data.
class VlessStream final : public Stream {
public:
    VlessStream(std::unique_ptr<Stream> inner, std::string tag) : m_inner(std::move(inner)), m_tag(std::move(tag)) {}

    asio::awaitable<std::size_t> readSome(asio::mutable_buffer buffer, error_code& ec) override
    {
        while (m_headerLeft != 0) {
            std::uint8_t head[258];
            std::size_t want = m_headerLeft < 0 ? 2 : static_cast<std::size_t>(m_headerLeft);
            std::size_t count = co_await m_inner->readSome(asio::buffer(head, std::min(want, sizeof head)), ec);
            if (count == 0) {
                if (ec == asio::error::eof)
                    logError(m_tag, "the server closed before its response header; connection closed");
                co_return 0;
            }
            m_header.insert(m_header.end(), head, head + count);
            if (m_header.size() >= 2 && m_headerLeft < 0) {
                if (m_header[0] != 0) {
                    logError(m_tag,
                             "unknown VLESS response version " + std::to_string(m_header[0]) + "; connection closed");
                    ec = boost::system::errc::make_error_code(boost::system::errc::bad_message);
                    co_return 0;
                }
                m_headerLeft = static_cast<int>(2 + m_header[1]);
            }
            if (m_headerLeft >= 0) {
                if (m_header.size() >= static_cast<std::size_t>(m_headerLeft)) {
                    m_header.erase(m_header.begin(), m_header.begin() + m_headerLeft);
                    m_headerLeft = 0;
                } else {
                    continue;
                }
            }
        }
        if (!m_header.empty()) {
            std::size_t count = std::min(buffer.size(), m_header.size());
            std::memcpy(buffer.data(), m_header.data(), count);
            m_header.erase(m_header.begin(), m_header.begin() + static_cast<long>(count));
            ec = {};
            co_return count;
        }
        co_return co_await m_inner->readSome(buffer, ec);
    }
    asio::awaitable<void> write(asio::const_buffer buffer, error_code& ec) override
    {
        co_await m_inner->write(buffer, ec);
    }
    asio::awaitable<bool> shutdownWrite() override { return m_inner->shutdownWrite(); }
    void close() override { m_inner->close(); }

private:
    std::unique_ptr<Stream> m_inner;
    std::string m_tag;
    std::vector<std::uint8_t> m_header;
    int m_headerLeft = -1; // -1: version and length not read yet
};

// The Vision flow over a VlessStream on the engine's TLS 1.3 client: the first packets of each direction go in
// padded frames; when the inner stream is TLS 1.3, each direction leaves the outer records for the raw TCP
// connection beneath them after its frame with the direct command (our writes) or the server's (our reads).
class VisionStream final : public Stream {
public:
    VisionStream(std::unique_ptr<Stream> inner, Tls13Stream& tls, const std::array<std::uint8_t, 16>& uuid)
        : m_inner(std::move(inner)), m_tls(tls), m_padder(uuid), m_unpadder(uuid)
    {
        // Until the server's padding ends, a record may be the last one before its raw data.
        m_tls.holdRecords(true);
    }

    // The request header, with an empty frame of long padding behind it so its length does not show.
    asio::awaitable<void> writeHeader(const std::vector<std::uint8_t>& header, error_code& ec)
    {
        std::vector<std::uint8_t> out = header;
        m_padder.padEmpty(out);
        co_await m_inner->write(asio::buffer(out), ec);
    }

    asio::awaitable<std::size_t> readSome(asio::mutable_buffer buffer, error_code& ec) override
    {
        for (;;) {
            if (m_outStart < m_out.size()) {
                std::size_t count = std::min(buffer.size(), m_out.size() - m_outStart);
                std::memcpy(buffer.data(), m_out.data() + m_outStart, count);
                m_outStart += count;
                ec = {};
                co_return count;
            }
            if (m_readDirect)
                co_return co_await m_tls.carrier().readSome(buffer, ec);
            if (!m_unpadder.within() && m_state.packetsToFilter <= 0)
                co_return co_await m_inner->readSome(buffer, ec);
            m_chunk.resize(kChunk);
            std::size_t count = co_await m_inner->readSome(asio::buffer(m_chunk), ec);
            if (count == 0)
                co_return 0;
            m_out.clear();
            m_outStart = 0;
            if (m_unpadder.within()) {
                m_unpadder.feed(std::span(m_chunk).first(count), m_out);
            } else {
                m_out.assign(m_chunk.begin(), m_chunk.begin() + static_cast<std::ptrdiff_t>(count));
            }
            vision::filterTls(m_out, m_state);
            if (m_unpadder.phase() == vision::Unpadder::Phase::Direct) {
                // The server's records end here: what the TLS client read beyond them is already raw.
                std::vector<std::uint8_t> raw = m_tls.releaseInput();
                m_out.insert(m_out.end(), raw.begin(), raw.end());
                m_readDirect = true;
            } else if (m_unpadder.phase() == vision::Unpadder::Phase::Plain && m_holding) {
                m_tls.holdRecords(false);
                m_holding = false;
            }
        }
    }

    asio::awaitable<void> write(asio::const_buffer buffer, error_code& ec) override
    {
        if (m_writeDirect) {
            co_await m_tls.carrier().write(buffer, ec);
            co_return;
        }
        if (!m_padder.padding() && m_state.packetsToFilter <= 0) {
            co_await m_inner->write(buffer, ec);
            co_return;
        }
        m_frames.clear();
        bool direct = m_padder.pad({static_cast<const std::uint8_t*>(buffer.data()), buffer.size()}, m_state, m_frames);
        co_await m_inner->write(asio::buffer(m_frames), ec);
        if (direct && !ec)
            m_writeDirect = true;
    }

    asio::awaitable<bool> shutdownWrite() override
    {
        if (m_writeDirect)
            co_return co_await m_tls.carrier().shutdownWrite();
        co_return co_await m_inner->shutdownWrite();
    }
    void close() override { m_inner->close(); }

private:
    static constexpr std::size_t kChunk = 32 * 1024; // more than one record's data
    std::unique_ptr<Stream> m_inner;
    Tls13Stream& m_tls; // beneath m_inner, owned by it
    vision::TrafficState m_state;
    vision::Padder m_padder;
    vision::Unpadder m_unpadder;
    std::vector<std::uint8_t> m_chunk;
    std::vector<std::uint8_t> m_out; // content not yet taken by the reader
    std::size_t m_outStart = 0;
    std::vector<std::uint8_t> m_frames;
    bool m_holding = true;
    bool m_readDirect = false;
    bool m_writeDirect = false;
};

// The stream carries datagrams of its one destination, each behind a u16be length.
class VlessPacketConn final : public StreamPacketConn {
public:
    VlessPacketConn(asio::any_io_executor executor, std::unique_ptr<Stream> stream, std::string tag,
                    Destination destination)
        : StreamPacketConn(std::move(executor), std::move(stream), std::move(tag)),
          m_destination(std::move(destination))
    {
    }

protected:
    bool encode(const Destination&, std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out) override
    {
        if (payload.size() > LengthPrefixedPacket::kMaxPayload)
            return false;
        LengthPrefixedPacket::write(payload, out);
        return true;
    }
    bool decode(std::span<const std::uint8_t> input, std::size_t& consumed, const Emit& emit, std::string&) override
    {
        consumed = 0;
        for (;;) {
            auto packet = LengthPrefixedPacket::parse(input.subspan(consumed));
            if (!packet.isDone())
                return true;
            emit(m_destination, packet.value.payload);
            consumed += packet.consumed;
        }
    }

private:
    Destination m_destination;
};

// XUDP: the datagrams of one client in one mux connection of the Vision flow. The first goes in a New frame with
// the client's global ID, each later one in a Keep frame naming its own destination; the server's Keep frames name
// each answer's source. Datagrams to UDP port 443 are refused, as Xray's client refuses them through the flow.
class XudpPacketConn final : public StreamPacketConn {
public:
    XudpPacketConn(asio::any_io_executor executor, std::unique_ptr<Stream> stream, std::string tag,
                   const mux::GlobalId& globalId)
        : StreamPacketConn(std::move(executor), std::move(stream), tag), m_tag(std::move(tag)), m_globalId(globalId)
    {
    }

    asio::awaitable<void> send(const Destination& destination, std::span<const std::uint8_t> payload,
                               error_code& ec) override
    {
        if (destination.port == 443) {
            // QUIC, mostly: refused, so that browsers fall back to TCP, where the flow does its work.
            if (!m_quicRefusalLogged) {
                const std::string where = destination.toString();
                logInfo(m_tag, "UDP to port 443 (QUIC) is refused by the xtls-rprx-vision flow, as Xray refuses it; "
                               "datagrams to " +
                                   where + " and to any other port 443 of this client dropped");
            }
            m_quicRefusalLogged = true;
            ec = asio::error::operation_not_supported;
            co_return;
        }
        if (payload.empty()) {
            ec = {}; // a mux packet of no bytes carries nothing: Xray's client skips them too
            co_return;
        }
        co_await StreamPacketConn::send(destination, payload, ec);
    }

protected:
    bool encode(const Destination& destination, std::span<const std::uint8_t> payload,
                std::vector<std::uint8_t>& out) override
    {
        if (payload.size() > mux::kMaxData)
            return false;
        if (!m_started) {
            mux::writeNew(0, destination, m_globalId, payload, out);
            m_lastSource = destination;
            m_started = true;
        } else {
            mux::writeKeep(0, destination, payload, out);
        }
        return true;
    }
    bool decode(std::span<const std::uint8_t> input, std::size_t& consumed, const Emit& emit,
                std::string& error) override
    {
        consumed = 0;
        for (;;) {
            auto frame = mux::parse(input.subspan(consumed));
            if (frame.isError()) {
                error = frame.error;
                return false;
            }
            if (!frame.isDone())
                return true;
            consumed += frame.consumed;
            const mux::Frame& value = frame.value;
            switch (value.status) {
            case mux::Status::Keep:
                if (value.network == mux::kNetworkUdp)
                    m_lastSource = value.address;
                if (value.hasData() && !value.data.empty())
                    emit(m_lastSource, value.data);
                break;
            case mux::Status::KeepAlive:
                break;
            case mux::Status::End:
                error = (value.options & mux::kOptionError) != 0 ? "the server ended the XUDP session with an error"
                                                                 : "the server ended the XUDP session";
                return false;
            case mux::Status::New:
                error = "the server sent a Mux New frame";
                return false;
            }
        }
    }

private:
    std::string m_tag;
    mux::GlobalId m_globalId;
    Destination m_lastSource; // answers of a Keep frame without an address come from here
    bool m_started = false;
    bool m_quicRefusalLogged = false;
};

// The global ID of XUDP for a client, as Xray's client makes it: the first 8 bytes of BLAKE3 keyed with a random
// key of this process over "udp:" and the client's address and port. Zero without a client (the resolver's own
// queries), as that client sends for sources that are not UDP inbounds.
mux::GlobalId xudpGlobalId(const Destination& source)
{
    mux::GlobalId id{};
    if (source.port == 0)
        return id;
    static const std::array<std::uint8_t, Blake3::kKeySize> key = [] {
        std::array<std::uint8_t, Blake3::kKeySize> made{};
        RAND_bytes(made.data(), static_cast<int>(made.size()));
        return made;
    }();
    const std::string text = "udp:" + source.toString();
    auto hash = Blake3::keyedHash(key, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, id.size());
    std::copy(hash.begin(), hash.end(), id.begin());
    return id;
}

} // namespace

std::vector<std::uint8_t> VlessOutbound::requestHeader(const std::array<std::uint8_t, 16>& uuid,
                                                       const Destination& destination, std::uint8_t command,
                                                       const std::vector<std::uint8_t>& addons)
{
    std::vector<std::uint8_t> header;
    header.reserve(24 + 256 + addons.size());
    header.push_back(0);
    for (std::uint8_t byte : uuid)
        header.push_back(byte);
    header.push_back(static_cast<std::uint8_t>(addons.size()));
    header.insert(header.end(), addons.begin(), addons.end());
    header.push_back(command);
    header.push_back(static_cast<std::uint8_t>(destination.port >> 8));
    header.push_back(static_cast<std::uint8_t>(destination.port & 0xff));
    SocksAddress::writeAddress(destination, header, SocksAddress::Style::V2ray);
    return header;
}

std::vector<std::uint8_t> VlessOutbound::muxRequestHeader(const std::array<std::uint8_t, 16>& uuid,
                                                          const std::vector<std::uint8_t>& addons)
{
    // The mux command carries no address: the server knows it as v1.mux.cool.
    std::vector<std::uint8_t> header;
    header.reserve(19 + addons.size());
    header.push_back(0);
    header.insert(header.end(), uuid.begin(), uuid.end());
    header.push_back(static_cast<std::uint8_t>(addons.size()));
    header.insert(header.end(), addons.begin(), addons.end());
    header.push_back(kMux);
    return header;
}

VlessOutbound::VlessOutbound(const OutboundOptions& options, DnsResolver& resolver)
    : Outbound("vless", options.tag), m_connector(options, resolver), m_tcp(options.network != "udp"),
      m_udp(options.network != "tcp"), m_vision(options.flow == vision::kFlow)
{
    auto uuid = Uuid::parse(options.uuid);
    if (!uuid)
        throw ConfigError(name() + ": the uuid is not a valid UUID");
    m_uuid = *uuid;
}

asio::awaitable<std::unique_ptr<Stream>> VlessOutbound::dial(const Destination& destination, error_code& ec)
{
    if (!m_tcp) {
        ec = asio::error::operation_not_supported;
        co_return nullptr;
    }
    if (m_vision) {
        const std::vector<std::uint8_t> header = requestHeader(m_uuid, destination, kTcp, vision::flowAddons());
        co_return co_await dialVision(header, ec);
    }
    auto carrier = co_await m_connector.connectWithHeader(requestHeader(m_uuid, destination), ec);
    if (ec)
        co_return nullptr;
    co_return std::make_unique<VlessStream>(std::move(carrier), name());
}

asio::awaitable<std::unique_ptr<Stream>> VlessOutbound::dialVision(const std::vector<std::uint8_t>& header,
                                                                   error_code& ec)
{
    auto carrier = co_await m_connector.connect(ec);
    if (ec)
        co_return nullptr;
    auto* tls = dynamic_cast<Tls13Stream*>(carrier.get());
    if (tls == nullptr) {
        // Only OpenSSL's handshake is left when the server speaks TLS 1.2, and the flow needs TLS 1.3.
        logError(name(), "the xtls-rprx-vision flow needs TLS 1.3, and the server speaks only TLS 1.2; "
                         "connection closed");
        ec = asio::error::operation_not_supported;
        co_return nullptr;
    }
    auto stream =
        std::make_unique<VisionStream>(std::make_unique<VlessStream>(std::move(carrier), name()), *tls, m_uuid);
    co_await stream->writeHeader(header, ec);
    if (ec)
        co_return nullptr;
    co_return stream;
}

asio::awaitable<std::shared_ptr<PacketConn>> VlessOutbound::dialPacket(const Destination& destination, error_code& ec)
{
    // A named source: GCC 12 destroys a temporary in a co_await's full expression wrongly.
    const Destination none;
    co_return co_await dialPacketFrom(destination, none, ec);
}

asio::awaitable<std::shared_ptr<PacketConn>> VlessOutbound::dialPacketFrom(const Destination& destination,
                                                                           const Destination& source, error_code& ec)
{
    if (!m_udp) {
        ec = asio::error::operation_not_supported;
        co_return nullptr;
    }
    if (m_vision) {
        // A Vision server refuses UDP requests; its clients carry UDP as XUDP in a mux connection, one per client.
        const std::vector<std::uint8_t> header = muxRequestHeader(m_uuid, vision::flowAddons());
        auto stream = co_await dialVision(header, ec);
        if (!stream)
            co_return nullptr;
        co_return std::make_shared<XudpPacketConn>(co_await asio::this_coro::executor, std::move(stream), name(),
                                                   xudpGlobalId(source));
    }
    auto carrier = co_await m_connector.connectWithHeader(requestHeader(m_uuid, destination, kUdp), ec);
    if (ec)
        co_return nullptr;
    co_return std::make_shared<VlessPacketConn>(co_await asio::this_coro::executor,
                                                std::make_unique<VlessStream>(std::move(carrier), name()), name(),
                                                destination);
}

} // namespace kelmora::engine
