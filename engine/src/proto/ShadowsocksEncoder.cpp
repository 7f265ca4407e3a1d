#include "proto/ShadowsocksEncoder.h"

#include "proto/ShadowsocksKeys.h"

#include <openssl/rand.h>

#include <algorithm>

namespace kelmora::engine {

ShadowsocksEncoder::ShadowsocksEncoder(AeadCipher::Kind kind, std::span<const std::uint8_t> masterKey,
                                       std::span<const std::uint8_t> salt)
    : m_salt(salt.begin(), salt.end())
{
    if (m_salt.empty()) {
        m_salt.resize(masterKey.size());
        RAND_bytes(m_salt.data(), static_cast<int>(m_salt.size()));
    }
    m_cipher = std::make_unique<AeadCipher>(kind, ShadowsocksKeys::subkey(masterKey, m_salt), true);
}

void ShadowsocksEncoder::encode(std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& out)
{
    if (!m_saltSent) {
        out.insert(out.end(), m_salt.begin(), m_salt.end());
        m_saltSent = true;
    }
    while (!plaintext.empty()) {
        std::size_t size = std::min(plaintext.size(), kMaxPayload);
        std::size_t start = out.size();
        out.resize(start + 2 + AeadCipher::kTagSize + size + AeadCipher::kTagSize);
        const std::uint8_t length[2] = {static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
        m_cipher->seal(m_nonce, {}, length, out.data() + start);
        ShadowsocksKeys::increment(m_nonce);
        m_cipher->seal(m_nonce, {}, plaintext.first(size), out.data() + start + 2 + AeadCipher::kTagSize);
        ShadowsocksKeys::increment(m_nonce);
        plaintext = plaintext.subspan(size);
    }
}

} // namespace kelmora::engine
