#include "outbound/VlessOutbound.h"

#include "common/Log.h"
#include "config/ConfigReader.h"
#include "outbound/StreamPacketConn.h"
#include "proto/PacketFraming.h"
#include "proto/SocksAddress.h"
#include "proto/Uuid.h"

#include <boost/asio/this_coro.hpp>
#include <boost/system/errc.hpp>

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
                    logError(m_tag, "unknown VLESS response version " + std::to_string(m_header[0]) +
                                        "; connection closed");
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

} // namespace

std::vector<std::uint8_t> VlessOutbound::requestHeader(const std::array<std::uint8_t, 16>& uuid,
                                                       const Destination& destination, std::uint8_t command)
{
    std::vector<std::uint8_t> header;
    header.reserve(24 + 256);
    header.push_back(0);
    for (std::uint8_t byte : uuid)
        header.push_back(byte);
    header.push_back(0); // no addons
    header.push_back(command);
    header.push_back(static_cast<std::uint8_t>(destination.port >> 8));
    header.push_back(static_cast<std::uint8_t>(destination.port & 0xff));
    SocksAddress::writeAddress(destination, header, SocksAddress::Style::V2ray);
    return header;
}

VlessOutbound::VlessOutbound(const OutboundOptions& options, DnsResolver& resolver)
    : Outbound("vless", options.tag), m_connector(options, resolver), m_tcp(options.network != "udp"),
      m_udp(options.network != "tcp")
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
    auto carrier = co_await m_connector.connectWithHeader(requestHeader(m_uuid, destination), ec);
    if (ec)
        co_return nullptr;
    co_return std::make_unique<VlessStream>(std::move(carrier), name());
}

asio::awaitable<std::shared_ptr<PacketConn>> VlessOutbound::dialPacket(const Destination& destination, error_code& ec)
{
    if (!m_udp) {
        ec = asio::error::operation_not_supported;
        co_return nullptr;
    }
    auto carrier = co_await m_connector.connectWithHeader(requestHeader(m_uuid, destination, kUdp), ec);
    if (ec)
        co_return nullptr;
    co_return std::make_shared<VlessPacketConn>(co_await asio::this_coro::executor,
                                                std::make_unique<VlessStream>(std::move(carrier), name()), name(),
                                                destination);
}

} // namespace kelmora::engine
