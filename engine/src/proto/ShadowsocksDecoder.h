#pragma once

#include "proto/AeadCipher.h"

#include <array>
#include <memory>
#include <vector>

namespace kelmora::engine {

// The receiving half of a Shadowsocks AEAD stream. Fed with whatever arrived; keeps partial units for later.
class ShadowsocksDecoder {
public:
    ShadowsocksDecoder(AeadCipher::Kind kind, std::span<const std::uint8_t> masterKey);

    // Consumes whole units from `input` (the salt, a length, a payload) and writes the plaintext to `out` from its
    // start (`produced` bytes), stopping before a payload that does not fit.
    // False when a chunk fails authentication or declares a length above 0x3FFF: the stream is then broken.
    bool decode(std::span<const std::uint8_t> input, std::size_t& consumed, std::span<std::uint8_t> out,
                std::size_t& produced);
    // As above, appending the plaintext to `out`.
    bool decode(std::span<const std::uint8_t> input, std::size_t& consumed, std::vector<std::uint8_t>& out);

private:
    AeadCipher::Kind m_kind;
    std::vector<std::uint8_t> m_masterKey;
    std::unique_ptr<AeadCipher> m_cipher;
    std::array<std::uint8_t, AeadCipher::kNonceSize> m_nonce{};
    std::size_t m_pendingPayload = 0; // the length of the payload whose sealed length was read
};

} // namespace kelmora::engine
