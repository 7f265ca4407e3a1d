#include "proto/IpPacket.h"

#include <algorithm>

namespace kelmora::engine {

namespace {

std::uint16_t read16(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

void write16(std::span<std::uint8_t> bytes, std::size_t at, std::uint16_t value)
{
    bytes[at] = static_cast<std::uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(value & 0xff);
}

// RFC 1624, eqn. 3: HC' = ~(~HC + ~m + m'), one 16-bit word at a time.
std::uint16_t adjust(std::uint16_t checksum, std::uint16_t before, std::uint16_t after)
{
    std::uint32_t sum =
        static_cast<std::uint16_t>(~checksum) + static_cast<std::uint32_t>(static_cast<std::uint16_t>(~before)) + after;
    return static_cast<std::uint16_t>(~IpPacket::fold(sum));
}

std::uint16_t adjustAddress(std::uint16_t checksum, const IpPacket::Address& before, const IpPacket::Address& after)
{
    checksum = adjust(checksum, static_cast<std::uint16_t>(before[0] << 8 | before[1]),
                      static_cast<std::uint16_t>(after[0] << 8 | after[1]));
    return adjust(checksum, static_cast<std::uint16_t>(before[2] << 8 | before[3]),
                  static_cast<std::uint16_t>(after[2] << 8 | after[3]));
}

} // namespace

std::uint32_t IpPacket::sum(std::span<const std::uint8_t> bytes, std::uint32_t sum)
{
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2)
        sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    if (i < bytes.size())
        sum += static_cast<std::uint32_t>(bytes[i] << 8);
    return sum;
}

std::uint16_t IpPacket::fold(std::uint32_t sum)
{
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(sum);
}

std::optional<IpPacket> IpPacket::parse(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 20 || bytes[0] >> 4 != 4)
        return std::nullopt;
    IpPacket packet;
    packet.m_headerLength = static_cast<std::size_t>(bytes[0] & 0x0f) * 4;
    packet.m_length = read16(bytes, 2);
    if (packet.m_headerLength < 20 || packet.m_length < packet.m_headerLength || packet.m_length > bytes.size())
        return std::nullopt;
    packet.m_protocol = bytes[9];
    std::copy_n(bytes.begin() + 12, 4, packet.m_source.address.begin());
    std::copy_n(bytes.begin() + 16, 4, packet.m_destination.address.begin());
    std::uint16_t fragmentField = read16(bytes, 6);
    packet.m_fragment = (fragmentField & 0x1fff) != 0 || (fragmentField & 0x2000) != 0;
    if (packet.m_fragment)
        return packet;
    std::span<const std::uint8_t> transport =
        bytes.subspan(packet.m_headerLength, packet.m_length - packet.m_headerLength);
    if (packet.m_protocol == kTcp) {
        if (transport.size() < 20 || static_cast<std::size_t>(transport[12] >> 4) * 4 < 20 ||
            static_cast<std::size_t>(transport[12] >> 4) * 4 > transport.size())
            return std::nullopt;
        packet.m_tcpFlags = transport[13];
    } else if (packet.m_protocol == kUdp) {
        if (transport.size() < 8 || read16(transport, 4) < 8 || read16(transport, 4) > transport.size())
            return std::nullopt;
    } else {
        return packet;
    }
    packet.m_source.port = read16(transport, 0);
    packet.m_destination.port = read16(transport, 2);
    return packet;
}

std::span<const std::uint8_t> IpPacket::udpPayload(std::span<const std::uint8_t> bytes) const
{
    if (m_protocol != kUdp || m_fragment)
        return {};
    std::size_t udpLength = read16(bytes, m_headerLength + 4);
    return bytes.subspan(m_headerLength + 8, udpLength - 8);
}

void IpPacket::rewrite(std::span<std::uint8_t> bytes, const Endpoint& source, const Endpoint& destination,
                       bool partialChecksum)
{
    std::uint16_t ipChecksum = read16(bytes, 10);
    ipChecksum = adjustAddress(ipChecksum, m_source.address, source.address);
    ipChecksum = adjustAddress(ipChecksum, m_destination.address, destination.address);
    write16(bytes, 10, ipChecksum);
    if (!m_fragment && (m_protocol == kTcp || m_protocol == kUdp)) {
        std::size_t at = m_headerLength + (m_protocol == kTcp ? 16 : 6);
        std::uint16_t checksum = read16(bytes, at);
        if (partialChecksum) {
            checksum = static_cast<std::uint16_t>(~checksum);
            checksum = adjustAddress(checksum, m_source.address, source.address);
            checksum = adjustAddress(checksum, m_destination.address, destination.address);
            write16(bytes, at, static_cast<std::uint16_t>(~checksum));
        } else if (m_protocol == kTcp || checksum != 0) {
            // A UDP checksum of zero means "none" and stays so.
            checksum = adjustAddress(checksum, m_source.address, source.address);
            checksum = adjustAddress(checksum, m_destination.address, destination.address);
            checksum = adjust(checksum, m_source.port, source.port);
            checksum = adjust(checksum, m_destination.port, destination.port);
            if (m_protocol == kUdp && checksum == 0)
                checksum = 0xffff;
            write16(bytes, at, checksum);
        }
        write16(bytes, m_headerLength, source.port);
        write16(bytes, m_headerLength + 2, destination.port);
    }
    std::copy(source.address.begin(), source.address.end(), bytes.begin() + 12);
    std::copy(destination.address.begin(), destination.address.end(), bytes.begin() + 16);
    m_source = source;
    m_destination = destination;
}

std::vector<std::uint8_t> IpPacket::makeUdp(const Endpoint& source, const Endpoint& destination,
                                            std::span<const std::uint8_t> payload)
{
    std::size_t total = 28 + payload.size();
    std::vector<std::uint8_t> packet(total);
    std::span<std::uint8_t> bytes(packet);
    bytes[0] = 0x45;
    write16(bytes, 2, static_cast<std::uint16_t>(total));
    bytes[6] = 0x40; // don't fragment
    bytes[8] = 64;
    bytes[9] = kUdp;
    std::copy(source.address.begin(), source.address.end(), bytes.begin() + 12);
    std::copy(destination.address.begin(), destination.address.end(), bytes.begin() + 16);
    write16(bytes, 10, static_cast<std::uint16_t>(~fold(sum(bytes.first(20)))));
    write16(bytes, 20, source.port);
    write16(bytes, 22, destination.port);
    write16(bytes, 24, static_cast<std::uint16_t>(8 + payload.size()));
    std::copy(payload.begin(), payload.end(), bytes.begin() + 28);
    std::uint32_t pseudo = sum(bytes.subspan(12, 8)) + kUdp + static_cast<std::uint32_t>(8 + payload.size());
    std::uint16_t checksum = static_cast<std::uint16_t>(~fold(sum(bytes.subspan(20), pseudo)));
    write16(bytes, 26, checksum == 0 ? 0xffff : checksum);
    return packet;
}

} // namespace kelmora::engine
