#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kelmora::engine {

// The key derivation of VMess AEAD: HMAC-SHA256 keyed "VMess AEAD KDF", then one more HMAC layer per path element,
// each layer using the previous one as its hash function.
class VmessKdf {
public:
    using Digest = std::array<std::uint8_t, 32>;

    static Digest derive(std::span<const std::uint8_t> key, const std::vector<std::span<const std::uint8_t>>& path);
    static Digest derive(std::span<const std::uint8_t> key, std::initializer_list<std::string_view> path);
    static std::array<std::uint8_t, 16> derive16(std::span<const std::uint8_t> key,
                                                 std::initializer_list<std::string_view> path);
    // MD5(uuid || "c48619fe-8f02-49e0-b9e9-edf763e17e21").
    static std::array<std::uint8_t, 16> commandKey(const std::array<std::uint8_t, 16>& uuid);
};

} // namespace kelmora::engine
