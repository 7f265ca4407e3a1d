#include "proto/PacketFraming.h"

#include "proto/SocksAddress.h"

namespace kelmora::engine {

namespace {

void putU16(std::vector<std::uint8_t>& out, std::size_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xff));
}

} // namespace

ParseResult<SocksUdpHeader::Parsed> SocksUdpHeader::parse(std::span<const std::uint8_t> datagram)
{
    using Result = ParseResult<Parsed>;
    if (datagram.size() < 4)
        return Result::failure("datagram shorter than its header");
    if (datagram[0] != 0 || datagram[1] != 0)
        return Result::failure("reserved field is not zero");
    auto address = SocksAddress::parse(datagram.subspan(3));
    if (address.isError())
        return Result::failure(address.error);
    if (!address.isDone())
        return Result::failure("datagram shorter than its header");
    Parsed parsed;
    parsed.fragment = datagram[2];
    parsed.packet.destination = std::move(address.value);
    parsed.packet.payload = datagram.subspan(3 + address.consumed);
    return Result::done(std::move(parsed), datagram.size());
}

void SocksUdpHeader::write(const Destination& source, std::span<const std::uint8_t> payload,
                           std::vector<std::uint8_t>& out)
{
    out.insert(out.end(), {0, 0, 0});
    SocksAddress::write(source, out);
    out.insert(out.end(), payload.begin(), payload.end());
}

void TrojanPacket::write(const Destination& destination, std::span<const std::uint8_t> payload,
                         std::vector<std::uint8_t>& out)
{
    SocksAddress::write(destination, out);
    putU16(out, payload.size());
    out.push_back('\r');
    out.push_back('\n');
    out.insert(out.end(), payload.begin(), payload.end());
}

ParseResult<PacketView> TrojanPacket::parse(std::span<const std::uint8_t> data)
{
    using Result = ParseResult<PacketView>;
    auto address = SocksAddress::parse(data);
    if (address.isError())
        return Result::failure(address.error);
    if (!address.isDone())
        return Result::needMore();
    std::span<const std::uint8_t> rest = data.subspan(address.consumed);
    if (rest.size() < 4)
        return Result::needMore();
    std::size_t length = static_cast<std::size_t>(rest[0] << 8 | rest[1]);
    if (rest[2] != '\r' || rest[3] != '\n')
        return Result::failure("packet length is not followed by CRLF");
    if (rest.size() < 4 + length)
        return Result::needMore();
    PacketView packet{std::move(address.value), rest.subspan(4, length)};
    return Result::done(std::move(packet), address.consumed + 4 + length);
}

void LengthPrefixedPacket::write(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out)
{
    putU16(out, payload.size());
    out.insert(out.end(), payload.begin(), payload.end());
}

ParseResult<PacketView> LengthPrefixedPacket::parse(std::span<const std::uint8_t> data)
{
    using Result = ParseResult<PacketView>;
    if (data.size() < 2)
        return Result::needMore();
    std::size_t length = static_cast<std::size_t>(data[0] << 8 | data[1]);
    if (data.size() < 2 + length)
        return Result::needMore();
    return Result::done(PacketView{{}, data.subspan(2, length)}, 2 + length);
}

} // namespace kelmora::engine
