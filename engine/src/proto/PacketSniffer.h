#pragma once

#include "proto/ParseResult.h"
#include "proto/Sniffer.h"

#include <cstdint>
#include <span>

namespace kelmora::engine {

// Recognises the first datagram of a UDP flow: a DNS query ("dns") or a QUIC Initial packet ("quic"). The QUIC
// server name sits in an encrypted ClientHello and is not read, so `domain` stays empty. Error means "neither".
class PacketSniffer {
public:
    static ParseResult<SniffResult> sniff(std::span<const std::uint8_t> datagram);
    static bool isDnsQuery(std::span<const std::uint8_t> datagram);
    static bool isQuicInitial(std::span<const std::uint8_t> datagram);
};

} // namespace kelmora::engine
