#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kelmora::engine::reality {

// REALITY's client side without I/O: the authentication sealed into the ClientHello's session ID, and the check
// that the server's temporary certificate is the REALITY server's own. Everything else of the handshake is plain
// TLS 1.3.

// The client version written into the session ID. A REALITY server of Xray-core 26 left at its defaults (no
// "minClientVer" in its settings) sets a minimum client version of 26.3.27 and passes lower versions through to
// its camouflage site; no maximum is set by default. The lowest version such a server accepts is also the one
// least likely to exceed a maximum that a server's owner set by hand.
inline constexpr std::array<std::uint8_t, 3> kClientVersion{26, 3, 27};

inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::size_t kShortIdSize = 8;
inline constexpr std::size_t kAuthKeySize = 32;
// Where the 32 session-ID bytes start in the ClientHello handshake message (type, length, version, random,
// session-ID length).
inline constexpr std::size_t kSessionIdOffset = 39;

using PublicKey = std::array<std::uint8_t, kPublicKeySize>;
using ShortId = std::array<std::uint8_t, kShortIdSize>;

// The server's X25519 public key as the document and share links write it: 32 bytes in unpadded base64url
// (43 characters). nullopt for anything else.
std::optional<PublicKey> decodePublicKey(std::string_view text);
// The short ID: up to 16 hex digits (an even count, either case), right-padded with zero bytes; "" is eight
// zero bytes. nullopt for anything else.
std::optional<ShortId> decodeShortId(std::string_view text);

// The key both sides derive from the X25519 secret and the hello's random; it seals the session ID and
// authenticates the temporary certificate. Wiped when destroyed.
class AuthKey {
public:
    // HKDF-SHA256: ikm = the X25519 secret, salt = random[0..19], info "REALITY".
    AuthKey(std::span<const std::uint8_t, 32> sharedSecret, std::span<const std::uint8_t, 32> random);
    ~AuthKey();
    AuthKey(const AuthKey& other) = default;
    AuthKey& operator=(const AuthKey& other) = default;

    const std::array<std::uint8_t, kAuthKeySize>& bytes() const { return m_key; }

    // Fills the session ID of a finished ClientHello handshake message (type byte through the extensions, no
    // record header): the version, the time (Unix seconds) and the short ID, sealed with AES-256-GCM under this
    // key, nonce random[20..31], additional data the whole message with the session ID zeroed. False, leaving the
    // message alone, when it is not a ClientHello with a 32-byte session ID.
    bool sealSessionId(std::span<std::uint8_t> clientHello, const ShortId& shortId, std::uint32_t unixTime,
                       const std::array<std::uint8_t, 3>& version = kClientVersion) const;

    // The server's certificate (the one DER entry of its Certificate message). The REALITY server's is a
    // self-signed Ed25519 certificate whose signature field holds HMAC-SHA512(this key, its public key) instead
    // of a signature: then its Ed25519 public key comes back, for checking CertificateVerify. nullopt means "not
    // REALITY": the server passed the connection through to the site it imitates (or something sits between).
    std::optional<PublicKey> temporaryCertificateKey(std::span<const std::uint8_t> certificate) const;

private:
    std::array<std::uint8_t, kAuthKeySize> m_key{};
};

// Seals the session ID of `clientHello` (see AuthKey::sealSessionId) with the key derived from `sharedSecret` and
// the hello's own random, and returns that key for the certificate check; nullopt when the message is not a
// ClientHello with a 32-byte session ID.
std::optional<AuthKey> sealClientHello(std::span<std::uint8_t> clientHello,
                                       std::span<const std::uint8_t, 32> sharedSecret, const ShortId& shortId,
                                       std::uint32_t unixTime);

} // namespace kelmora::engine::reality
