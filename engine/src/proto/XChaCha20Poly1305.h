#pragma once

#include "proto/AeadCipher.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace kelmora::engine {

// XChaCha20-Poly1305: ChaCha20-Poly1305 with a 24-byte nonce. HChaCha20 turns the key and the nonce's first 16
// bytes into a subkey, used with the nonce's last 8 bytes behind four zero bytes. OpenSSL has only the 12-byte
// form, so the subkey is made here and the AEAD itself is OpenSSL's.
class XChaCha20Poly1305 {
public:
    static constexpr std::size_t kKeySize = 32;
    static constexpr std::size_t kNonceSize = 24;

    static std::array<std::uint8_t, 32> hchacha20(std::span<const std::uint8_t, 32> key,
                                                  std::span<const std::uint8_t, 16> nonce);

    explicit XChaCha20Poly1305(std::span<const std::uint8_t> key);

    // out receives input.size() bytes and then the tag.
    void seal(std::span<const std::uint8_t, kNonceSize> nonce, std::span<const std::uint8_t> input,
              std::uint8_t* out) const;
    // input ends with the tag; false when authentication fails.
    bool open(std::span<const std::uint8_t, kNonceSize> nonce, std::span<const std::uint8_t> input,
              std::uint8_t* out) const;

private:
    std::array<std::uint8_t, kKeySize> m_key{};
};

} // namespace kelmora::engine
