#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kelmora::engine {

// Key derivation of Shadowsocks AEAD (SIP004): the master key from the password with EVP_BytesToKey (MD5, no salt),
// and each direction's subkey with HKDF-SHA1 over its salt and the info "ss-subkey".
class ShadowsocksKeys {
public:
    static std::vector<std::uint8_t> masterKey(const std::string& password, std::size_t keySize);
    static std::vector<std::uint8_t> subkey(std::span<const std::uint8_t> masterKey,
                                            std::span<const std::uint8_t> salt);
    // Adds one to a little-endian nonce.
    static void increment(std::span<std::uint8_t> nonce);
};

} // namespace kelmora::engine
