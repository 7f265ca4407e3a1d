#include "proto/Shake128.h"

namespace kelmora::engine {

namespace {

constexpr std::array<std::uint64_t, 24> kRoundConstants{
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL, 0x000000000000808bULL,
    0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL, 0x000000000000008aULL, 0x0000000000000088ULL,
    0x0000000080008009ULL, 0x000000008000000aULL, 0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL,
    0x8000000000008003ULL, 0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL};
constexpr std::array<int, 24> kRotations{1,  3,  6,  10, 15, 21, 28, 36, 45, 55, 2,  14,
                                         27, 41, 56, 8,  25, 43, 62, 18, 39, 61, 20, 44};
constexpr std::array<int, 24> kPi{10, 7,  11, 17, 18, 3, 5,  16, 8,  21, 24, 4,
                                  15, 23, 19, 13, 12, 2, 20, 14, 22, 9,  6,  1};

std::uint64_t rotl(std::uint64_t value, int shift)
{
    return (value << shift) | (value >> (64 - shift));
}

void xorByte(std::array<std::uint64_t, 25>& state, std::size_t index, std::uint8_t byte)
{
    state[index / 8] ^= static_cast<std::uint64_t>(byte) << (8 * (index % 8));
}

} // namespace

Shake128::Shake128(std::span<const std::uint8_t> input)
{
    while (input.size() >= kRate) {
        for (std::size_t i = 0; i < kRate; ++i)
            xorByte(m_state, i, input[i]);
        permute();
        input = input.subspan(kRate);
    }
    for (std::size_t i = 0; i < input.size(); ++i)
        xorByte(m_state, i, input[i]);
    xorByte(m_state, input.size(), 0x1f);
    xorByte(m_state, kRate - 1, 0x80);
    permute();
}

void Shake128::permute()
{
    auto& st = m_state;
    for (std::uint64_t constant : kRoundConstants) {
        std::uint64_t bc[5];
        for (int i = 0; i < 5; ++i)
            bc[i] = st[i] ^ st[i + 5] ^ st[i + 10] ^ st[i + 15] ^ st[i + 20];
        for (int i = 0; i < 5; ++i) {
            std::uint64_t t = bc[(i + 4) % 5] ^ rotl(bc[(i + 1) % 5], 1);
            for (int j = 0; j < 25; j += 5)
                st[j + i] ^= t;
        }
        std::uint64_t t = st[1];
        for (int i = 0; i < 24; ++i) {
            int j = kPi[i];
            std::uint64_t saved = st[j];
            st[j] = rotl(t, kRotations[i]);
            t = saved;
        }
        for (int j = 0; j < 25; j += 5) {
            for (int i = 0; i < 5; ++i)
                bc[i] = st[j + i];
            for (int i = 0; i < 5; ++i)
                st[j + i] ^= (~bc[(i + 1) % 5]) & bc[(i + 2) % 5];
        }
        st[0] ^= constant;
    }
    m_offset = 0;
}

void Shake128::read(std::span<std::uint8_t> out)
{
    for (std::uint8_t& byte : out) {
        if (m_offset == kRate)
            permute();
        byte = static_cast<std::uint8_t>(m_state[m_offset / 8] >> (8 * (m_offset % 8)));
        ++m_offset;
    }
}

std::uint16_t Shake128::next16()
{
    std::uint8_t bytes[2];
    read(bytes);
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

} // namespace kelmora::engine
