#pragma once

#include "proto/Destination.h"
#include "proto/ParseResult.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kelmora::engine {

// One datagram with the address it goes to (or came from). `payload` is a view into the parsed input.
struct PacketView {
    Destination destination;
    std::span<const std::uint8_t> payload;
};

// The SOCKS5 UDP request header: RSV(2) FRAG(1) ATYP address port, then the datagram.
class SocksUdpHeader {
public:
    struct Parsed {
        std::uint8_t fragment = 0;
        PacketView packet;
    };
    // Error for a datagram too short for its header, a non-zero reserved field or an unknown address type.
    static ParseResult<Parsed> parse(std::span<const std::uint8_t> datagram);
    static void write(const Destination& source, std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out);
};

// Trojan's UDP packets inside the TLS stream: ATYP address port, u16be length, CRLF, payload.
class TrojanPacket {
public:
    static void write(const Destination& destination, std::span<const std::uint8_t> payload,
                      std::vector<std::uint8_t>& out);
    // NeedMore until the whole packet is there; Error for an unknown address type or a missing CRLF.
    static ParseResult<PacketView> parse(std::span<const std::uint8_t> data);
};

// VLESS's UDP packets inside the stream: u16be length, payload.
class LengthPrefixedPacket {
public:
    static constexpr std::size_t kMaxPayload = 0xffff;
    static void write(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out);
    // NeedMore until the whole packet is there; the destination stays empty.
    static ParseResult<PacketView> parse(std::span<const std::uint8_t> data);
};

} // namespace kelmora::engine
