#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct evp_pkey_st;

namespace kelmora::engine {

namespace mlkem768 {
struct KeyPair;
}

// The client's half of one key exchange of a TLS 1.3 hello: the private key of one named group and the public
// share sent in key_share. X25519 (0x001d), secp256r1 (0x0017) and secp384r1 (0x0018) run on OpenSSL's EVP;
// X25519MLKEM768 (0x11ec) joins an ML-KEM-768 key to an X25519 key, the ML-KEM half first in both shares and in
// the secret, as the hybrid's IETF draft orders them. Private keys are wiped when the share is destroyed.
class TlsKeyShare {
public:
    // A fresh key for the group; nullptr for a group this client does not speak (or when OpenSSL fails).
    static std::unique_ptr<TlsKeyShare> generate(std::uint16_t group);
    // A fresh X25519MLKEM768 key whose X25519 half is `x25519Source`'s X25519 key (an X25519 or a hybrid share),
    // as browsers do when one hello carries both; nullptr when the source holds no X25519 key.
    static std::unique_ptr<TlsKeyShare> generateWithX25519From(const TlsKeyShare& x25519Source);

    ~TlsKeyShare();
    TlsKeyShare(const TlsKeyShare&) = delete;
    TlsKeyShare& operator=(const TlsKeyShare&) = delete;

    [[nodiscard]] std::uint16_t group() const { return m_group; }
    // The key_exchange bytes of the client's KeyShareEntry.
    [[nodiscard]] const std::vector<std::uint8_t>& publicShare() const { return m_publicShare; }

    // The shared secret from the server's key_exchange bytes. False for a share of the wrong length, a point off
    // the curve, an X25519 result of all zeros (a low-order point) or a failed encapsulation; `out` is then empty.
    bool sharedSecret(std::span<const std::uint8_t> serverShare, std::vector<std::uint8_t>& out) const;
    // X25519 of this share's own X25519 key (for X25519MLKEM768 its X25519 half) with any peer key, as REALITY
    // derives its authentication key. False when the share holds no X25519 key or the result is all zeros.
    bool x25519Agree(std::span<const std::uint8_t, 32> peerPublic, std::array<std::uint8_t, 32>& out) const;

private:
    TlsKeyShare(std::uint16_t group, evp_pkey_st* key);

    std::uint16_t m_group;
    evp_pkey_st* m_key;                         // X25519 or EC key; for the hybrid, its X25519 half
    std::unique_ptr<mlkem768::KeyPair> m_mlkem; // the hybrid's ML-KEM half
    std::vector<std::uint8_t> m_publicShare;
};

} // namespace kelmora::engine
