#include "proto/PacketSniffer.h"

namespace kelmora::engine {

bool PacketSniffer::isDnsQuery(std::span<const std::uint8_t> datagram)
{
    // Header: id, flags (QR 0, opcode 0 QUERY), one question or more, no answers.
    if (datagram.size() < 12 + 5)
        return false;
    if ((datagram[2] & 0xf8) != 0)
        return false;
    unsigned questions = static_cast<unsigned>(datagram[4] << 8 | datagram[5]);
    unsigned answers = static_cast<unsigned>(datagram[6] << 8 | datagram[7]);
    if (questions == 0 || answers != 0)
        return false;
    // The first question's name: labels of 1..63 bytes ending with the root, then type and class.
    std::size_t offset = 12;
    std::size_t nameLength = 0;
    for (;;) {
        if (offset >= datagram.size())
            return false;
        std::size_t label = datagram[offset];
        if (label == 0)
            break;
        if (label > 63)
            return false;
        nameLength += label + 1;
        if (nameLength > 255)
            return false;
        offset += 1 + label;
    }
    return offset + 1 + 4 <= datagram.size();
}

bool PacketSniffer::isQuicInitial(std::span<const std::uint8_t> datagram)
{
    // Long header with the fixed bit, a known version, the Initial type, and connection IDs of at most 20 bytes.
    if (datagram.size() < 7 || (datagram[0] & 0xc0) != 0xc0)
        return false;
    std::uint32_t version = static_cast<std::uint32_t>(datagram[1]) << 24 |
                            static_cast<std::uint32_t>(datagram[2]) << 16 |
                            static_cast<std::uint32_t>(datagram[3]) << 8 | datagram[4];
    unsigned type = (datagram[0] >> 4) & 0x03;
    bool initial = false;
    if (version == 0x00000001 || (version & 0xffffff00) == 0xff000000)
        initial = type == 0;
    else if (version == 0x6b3343cf) // version 2 numbers the packet types differently
        initial = type == 1;
    if (!initial)
        return false;
    std::size_t destinationId = datagram[5];
    if (destinationId > 20 || datagram.size() < 6 + destinationId + 1)
        return false;
    std::size_t sourceId = datagram[6 + destinationId];
    return sourceId <= 20 && datagram.size() >= 7 + destinationId + sourceId;
}

ParseResult<SniffResult> PacketSniffer::sniff(std::span<const std::uint8_t> datagram)
{
    if (isQuicInitial(datagram))
        return ParseResult<SniffResult>::done({"quic", {}}, datagram.size());
    if (isDnsQuery(datagram))
        return ParseResult<SniffResult>::done({"dns", {}}, datagram.size());
    return ParseResult<SniffResult>::failure("not a known protocol");
}

} // namespace kelmora::engine
