#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kelmora::engine {

// SHAKE128 (FIPS 202) as an endless output stream: VMess draws its length masks and padding lengths from it for
// the whole life of a connection, which a one-shot digest cannot serve.
class Shake128 {
public:
    explicit Shake128(std::span<const std::uint8_t> input);

    void read(std::span<std::uint8_t> out);
    std::uint16_t next16();

private:
    static constexpr std::size_t kRate = 168;
    void permute();

    std::array<std::uint64_t, 25> m_state{};
    std::size_t m_offset = 0; // bytes of the current block already handed out
};

} // namespace kelmora::engine
