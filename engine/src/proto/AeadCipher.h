#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

struct evp_cipher_ctx_st;

namespace kelmora::engine {

// One direction of an AEAD cipher (OpenSSL EVP) with its key set once; the nonce changes per operation.
class AeadCipher {
public:
    enum class Kind { Aes128Gcm, Aes192Gcm, Aes256Gcm, Chacha20Poly1305 };
    static constexpr std::size_t kTagSize = 16;
    static constexpr std::size_t kNonceSize = 12;

    static std::size_t keySize(Kind kind);
    // "aes-128-gcm", "aes-192-gcm", "aes-256-gcm", "chacha20-ietf-poly1305" or "chacha20-poly1305".
    static bool fromName(const std::string& name, Kind& kind);

    AeadCipher(Kind kind, std::span<const std::uint8_t> key, bool encrypt);
    ~AeadCipher();
    AeadCipher(const AeadCipher&) = delete;
    AeadCipher& operator=(const AeadCipher&) = delete;

    // out receives input.size() bytes of ciphertext and then the tag.
    bool seal(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> aad,
              std::span<const std::uint8_t> input, std::uint8_t* out);
    // input ends with the tag; out receives input.size() - kTagSize bytes. False when authentication fails.
    bool open(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> aad,
              std::span<const std::uint8_t> input, std::uint8_t* out);

private:
    evp_cipher_ctx_st* m_ctx = nullptr;
    bool m_encrypt;
};

} // namespace kelmora::engine
