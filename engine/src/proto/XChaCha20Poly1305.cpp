#include "proto/XChaCha20Poly1305.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <stdexcept>

namespace kelmora::engine {

namespace {

std::uint32_t rotl(std::uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

void quarterRound(std::array<std::uint32_t, 16>& s, int a, int b, int c, int d)
{
    s[a] += s[b];
    s[d] = rotl(s[d] ^ s[a], 16);
    s[c] += s[d];
    s[b] = rotl(s[b] ^ s[c], 12);
    s[a] += s[b];
    s[d] = rotl(s[d] ^ s[a], 8);
    s[c] += s[d];
    s[b] = rotl(s[b] ^ s[c], 7);
}

std::uint32_t load32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The subkey and the 12-byte nonce of one message.
struct MessageKey {
    std::array<std::uint8_t, 32> key;
    std::array<std::uint8_t, 12> nonce{};
    ~MessageKey() { OPENSSL_cleanse(key.data(), key.size()); }
};

MessageKey messageKey(const std::array<std::uint8_t, 32>& key, std::span<const std::uint8_t, 24> nonce)
{
    MessageKey out{XChaCha20Poly1305::hchacha20(key, nonce.first<16>())};
    std::copy(nonce.begin() + 16, nonce.end(), out.nonce.begin() + 4);
    return out;
}

} // namespace

std::array<std::uint8_t, 32> XChaCha20Poly1305::hchacha20(std::span<const std::uint8_t, 32> key,
                                                          std::span<const std::uint8_t, 16> nonce)
{
    std::array<std::uint32_t, 16> s = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    for (std::size_t i = 0; i < 8; ++i)
        s[4 + i] = load32(key.data() + 4 * i);
    for (std::size_t i = 0; i < 4; ++i)
        s[12 + i] = load32(nonce.data() + 4 * i);
    for (int i = 0; i < 10; ++i) {
        quarterRound(s, 0, 4, 8, 12);
        quarterRound(s, 1, 5, 9, 13);
        quarterRound(s, 2, 6, 10, 14);
        quarterRound(s, 3, 7, 11, 15);
        quarterRound(s, 0, 5, 10, 15);
        quarterRound(s, 1, 6, 11, 12);
        quarterRound(s, 2, 7, 8, 13);
        quarterRound(s, 3, 4, 9, 14);
    }
    std::array<std::uint8_t, 32> out;
    for (std::size_t i = 0; i < 8; ++i) {
        std::uint32_t word = s[i < 4 ? i : i + 8];
        for (int byte = 0; byte < 4; ++byte)
            out[4 * i + static_cast<std::size_t>(byte)] = static_cast<std::uint8_t>(word >> (8 * byte));
    }
    return out;
}

XChaCha20Poly1305::XChaCha20Poly1305(std::span<const std::uint8_t> key)
{
    if (key.size() != kKeySize)
        throw std::invalid_argument("bad XChaCha20-Poly1305 key");
    std::copy(key.begin(), key.end(), m_key.begin());
}

void XChaCha20Poly1305::seal(std::span<const std::uint8_t, kNonceSize> nonce, std::span<const std::uint8_t> input,
                             std::uint8_t* out) const
{
    MessageKey message = messageKey(m_key, nonce);
    AeadCipher cipher(AeadCipher::Kind::Chacha20Poly1305, message.key, true);
    cipher.seal(message.nonce, {}, input, out);
}

bool XChaCha20Poly1305::open(std::span<const std::uint8_t, kNonceSize> nonce, std::span<const std::uint8_t> input,
                             std::uint8_t* out) const
{
    MessageKey message = messageKey(m_key, nonce);
    AeadCipher cipher(AeadCipher::Kind::Chacha20Poly1305, message.key, false);
    return cipher.open(message.nonce, {}, input, out);
}

} // namespace kelmora::engine
