#pragma once

#include "proto/AeadCipher.h"

#include <array>
#include <memory>
#include <vector>

namespace kelmora::engine {

// The sending half of a Shadowsocks AEAD stream: the salt once, then chunks of
// [sealed u16be length][sealed payload of at most 0x3FFF bytes].
class ShadowsocksEncoder {
public:
    static constexpr std::size_t kMaxPayload = 0x3fff;

    // An empty salt means a fresh random one.
    ShadowsocksEncoder(AeadCipher::Kind kind, std::span<const std::uint8_t> masterKey,
                       std::span<const std::uint8_t> salt = {});
    // Appends the sealed form of `plaintext` to `out`.
    void encode(std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& out);

private:
    std::vector<std::uint8_t> m_salt;
    bool m_saltSent = false;
    std::unique_ptr<AeadCipher> m_cipher;
    std::array<std::uint8_t, AeadCipher::kNonceSize> m_nonce{};
};

} // namespace kelmora::engine
