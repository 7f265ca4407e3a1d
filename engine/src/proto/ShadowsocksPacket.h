#pragma once

#include "proto/AeadCipher.h"
#include "proto/Destination.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelmora::engine {

// Shadowsocks AEAD over UDP: every datagram is [salt][sealed SOCKS5 address + payload][tag], sealed with the
// subkey of its own salt and an all-zero nonce.
class ShadowsocksPacket {
public:
    struct Opened {
        Destination source;
        std::vector<std::uint8_t> payload;
    };

    // An empty salt means a fresh random one.
    static std::vector<std::uint8_t> seal(AeadCipher::Kind kind, std::span<const std::uint8_t> masterKey,
                                          const Destination& destination, std::span<const std::uint8_t> payload,
                                          std::span<const std::uint8_t> salt = {});
    // Empty with `error` set when the datagram is too short, fails authentication or carries a bad address.
    static std::optional<Opened> open(AeadCipher::Kind kind, std::span<const std::uint8_t> masterKey,
                                      std::span<const std::uint8_t> datagram, std::string& error);
};

} // namespace kelmora::engine
