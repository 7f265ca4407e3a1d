#include "proto/AeadCipher.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace kelmora::engine {

namespace {

const EVP_CIPHER* evpCipher(AeadCipher::Kind kind)
{
    switch (kind) {
    case AeadCipher::Kind::Aes128Gcm:
        return EVP_aes_128_gcm();
    case AeadCipher::Kind::Aes192Gcm:
        return EVP_aes_192_gcm();
    case AeadCipher::Kind::Aes256Gcm:
        return EVP_aes_256_gcm();
    default:
        return EVP_chacha20_poly1305();
    }
}

} // namespace

std::size_t AeadCipher::keySize(Kind kind)
{
    switch (kind) {
    case Kind::Aes128Gcm:
        return 16;
    case Kind::Aes192Gcm:
        return 24;
    default:
        return 32;
    }
}

bool AeadCipher::fromName(const std::string& name, Kind& kind)
{
    if (name == "aes-128-gcm")
        kind = Kind::Aes128Gcm;
    else if (name == "aes-192-gcm")
        kind = Kind::Aes192Gcm;
    else if (name == "aes-256-gcm")
        kind = Kind::Aes256Gcm;
    else if (name == "chacha20-ietf-poly1305" || name == "chacha20-poly1305")
        kind = Kind::Chacha20Poly1305;
    else
        return false;
    return true;
}

AeadCipher::AeadCipher(Kind kind, std::span<const std::uint8_t> key, bool encrypt)
    : m_ctx(EVP_CIPHER_CTX_new()), m_encrypt(encrypt)
{
    if (!m_ctx || key.size() != keySize(kind))
        throw std::invalid_argument("bad AEAD key");
    int ok = encrypt ? EVP_EncryptInit_ex(m_ctx, evpCipher(kind), nullptr, key.data(), nullptr)
                     : EVP_DecryptInit_ex(m_ctx, evpCipher(kind), nullptr, key.data(), nullptr);
    if (ok != 1 || EVP_CIPHER_CTX_ctrl(m_ctx, EVP_CTRL_AEAD_SET_IVLEN, kNonceSize, nullptr) != 1)
        throw std::runtime_error("AEAD set-up failed");
}

AeadCipher::~AeadCipher()
{
    EVP_CIPHER_CTX_free(m_ctx);
}

bool AeadCipher::seal(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> aad,
                      std::span<const std::uint8_t> input, std::uint8_t* out)
{
    int length = 0;
    if (!m_encrypt || EVP_EncryptInit_ex(m_ctx, nullptr, nullptr, nullptr, nonce.data()) != 1)
        return false;
    if (!aad.empty() && EVP_EncryptUpdate(m_ctx, nullptr, &length, aad.data(), static_cast<int>(aad.size())) != 1)
        return false;
    if (!input.empty() && EVP_EncryptUpdate(m_ctx, out, &length, input.data(), static_cast<int>(input.size())) != 1)
        return false;
    if (EVP_EncryptFinal_ex(m_ctx, out + input.size(), &length) != 1)
        return false;
    return EVP_CIPHER_CTX_ctrl(m_ctx, EVP_CTRL_AEAD_GET_TAG, kTagSize, out + input.size()) == 1;
}

bool AeadCipher::open(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> aad,
                      std::span<const std::uint8_t> input, std::uint8_t* out)
{
    if (m_encrypt || input.size() < kTagSize)
        return false;
    std::size_t size = input.size() - kTagSize;
    int length = 0;
    if (EVP_DecryptInit_ex(m_ctx, nullptr, nullptr, nullptr, nonce.data()) != 1)
        return false;
    if (!aad.empty() && EVP_DecryptUpdate(m_ctx, nullptr, &length, aad.data(), static_cast<int>(aad.size())) != 1)
        return false;
    if (size > 0 && EVP_DecryptUpdate(m_ctx, out, &length, input.data(), static_cast<int>(size)) != 1)
        return false;
    if (EVP_CIPHER_CTX_ctrl(m_ctx, EVP_CTRL_AEAD_SET_TAG, kTagSize, const_cast<std::uint8_t*>(input.data() + size)) !=
        1)
        return false;
    return EVP_DecryptFinal_ex(m_ctx, out + size, &length) == 1;
}

} // namespace kelmora::engine
