#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kelmora::engine {

// BLAKE3, the portable form of the algorithm (one chunk at a time, no SIMD): plain hashing, keyed hashing and key
// derivation, each with output of any length. The engine needs it only to derive session keys, a few hundred bytes
// per connection, so speed does not matter here.
class Blake3 {
public:
    static constexpr std::size_t kKeySize = 32;
    static constexpr std::size_t kOutSize = 32;

    static std::vector<std::uint8_t> hash(std::span<const std::uint8_t> input, std::size_t outSize = kOutSize);
    static std::vector<std::uint8_t> keyedHash(std::span<const std::uint8_t, kKeySize> key,
                                               std::span<const std::uint8_t> input, std::size_t outSize = kOutSize);
    static std::vector<std::uint8_t> deriveKey(std::string_view context, std::span<const std::uint8_t> material,
                                               std::size_t outSize = kOutSize);
};

} // namespace kelmora::engine
