#include "proto/ShadowsocksKeys.h"

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/md5.h>

#include <stdexcept>

namespace kelmora::engine {

std::vector<std::uint8_t> ShadowsocksKeys::masterKey(const std::string& password, std::size_t keySize)
{
    std::vector<std::uint8_t> key;
    std::vector<std::uint8_t> previous;
    while (key.size() < keySize) {
        std::vector<std::uint8_t> input = previous;
        input.insert(input.end(), password.begin(), password.end());
        std::uint8_t digest[16];
        unsigned length = 0;
        EVP_Digest(input.data(), input.size(), digest, &length, EVP_md5(), nullptr);
        previous.assign(digest, digest + 16);
        key.insert(key.end(), digest, digest + 16);
    }
    key.resize(keySize);
    return key;
}

std::vector<std::uint8_t> ShadowsocksKeys::subkey(std::span<const std::uint8_t> masterKey,
                                                  std::span<const std::uint8_t> salt)
{
    std::vector<std::uint8_t> key(masterKey.size());
    static constexpr unsigned char info[] = "ss-subkey";
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    std::size_t length = key.size();
    bool ok = ctx && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha1()) == 1 &&
              EVP_PKEY_CTX_set1_hkdf_salt(ctx, salt.data(), static_cast<int>(salt.size())) == 1 &&
              EVP_PKEY_CTX_set1_hkdf_key(ctx, masterKey.data(), static_cast<int>(masterKey.size())) == 1 &&
              EVP_PKEY_CTX_add1_hkdf_info(ctx, info, sizeof info - 1) == 1 &&
              EVP_PKEY_derive(ctx, key.data(), &length) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok)
        throw std::runtime_error("HKDF failed");
    return key;
}

void ShadowsocksKeys::increment(std::span<std::uint8_t> nonce)
{
    for (std::uint8_t& byte : nonce) {
        if (++byte != 0)
            break;
    }
}

} // namespace kelmora::engine
