#pragma once

#include "proto/Destination.h"
#include "proto/ParseResult.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kelmora::engine {

// The SOCKS5 address form (ATYP 1 IPv4, 3 domain with length, 4 IPv6, then the port big-endian), which
// Shadowsocks and Trojan reuse. VMess and VLESS number the types differently (1, 2, 3), hence the style.
class SocksAddress {
public:
    enum class Style { Socks, V2ray };

    // Appends ATYP, address and port.
    static void write(const Destination& destination, std::vector<std::uint8_t>& out, Style style = Style::Socks);
    // Appends ATYP and address without the port (VMess and VLESS put the port first).
    static void writeAddress(const Destination& destination, std::vector<std::uint8_t>& out, Style style);
    static ParseResult<Destination> parse(std::span<const std::uint8_t> data);
};

} // namespace kelmora::engine
