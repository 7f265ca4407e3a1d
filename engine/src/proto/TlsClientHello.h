#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelmora::engine {

// The ClientHello of the engine's own TLS 1.3 client, shaped like a named browser's. I/O free: the handshake
// (TlsClientHandshake) generates the key shares the shape asks for, then has the message built.

enum class TlsFingerprint { Chrome, Firefox, Edge, Safari, Qihoo360, QQ, Ios, Android, Random, Randomized };

// The names of the document's "utls.fingerprint"; nullopt for any other.
std::optional<TlsFingerprint> tlsFingerprintFromName(std::string_view name);

namespace tls_group {
inline constexpr std::uint16_t kSecp256r1 = 0x0017;
inline constexpr std::uint16_t kSecp384r1 = 0x0018;
inline constexpr std::uint16_t kSecp521r1 = 0x0019;
inline constexpr std::uint16_t kX25519 = 0x001d;
inline constexpr std::uint16_t kX25519MlKem768 = 0x11ec;
} // namespace tls_group

// The extension codepoints the hello sends and the handshake reads (IANA's TLS ExtensionType registry).
namespace tls_extension {
inline constexpr std::uint16_t kServerName = 0x0000;
inline constexpr std::uint16_t kStatusRequest = 0x0005;
inline constexpr std::uint16_t kSupportedGroups = 0x000a;
inline constexpr std::uint16_t kEcPointFormats = 0x000b;
inline constexpr std::uint16_t kSignatureAlgorithms = 0x000d;
inline constexpr std::uint16_t kAlpn = 0x0010;
inline constexpr std::uint16_t kSignedCertificateTimestamp = 0x0012;
inline constexpr std::uint16_t kPadding = 0x0015;
inline constexpr std::uint16_t kExtendedMasterSecret = 0x0017;
inline constexpr std::uint16_t kCompressCertificate = 0x001b;
inline constexpr std::uint16_t kRecordSizeLimit = 0x001c;
inline constexpr std::uint16_t kDelegatedCredentials = 0x0022;
inline constexpr std::uint16_t kSessionTicket = 0x0023;
inline constexpr std::uint16_t kPreSharedKey = 0x0029;
inline constexpr std::uint16_t kEarlyData = 0x002a;
inline constexpr std::uint16_t kSupportedVersions = 0x002b;
inline constexpr std::uint16_t kCookie = 0x002c;
inline constexpr std::uint16_t kPskKeyExchangeModes = 0x002d;
inline constexpr std::uint16_t kKeyShare = 0x0033;
// ALPS (application_settings) under its first and its current codepoint.
inline constexpr std::uint16_t kApplicationSettings = 0x4469;
inline constexpr std::uint16_t kApplicationSettingsNew = 0x44cd;
inline constexpr std::uint16_t kTrustAnchors = 0xca34;
inline constexpr std::uint16_t kChannelId = 0x7550;
inline constexpr std::uint16_t kEncryptedClientHello = 0xfe0d;
inline constexpr std::uint16_t kRenegotiationInfo = 0xff01;
} // namespace tls_extension

struct ClientHelloInput {
    std::string serverName;        // empty: no server_name extension
    std::vector<std::string> alpn; // empty: the browser's own list
    std::array<std::uint8_t, 32> random{};
    std::array<std::uint8_t, 32> sessionId{}; // always 32 bytes, as browsers send
    // One public share per group of keyShareGroups(), in that order.
    std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> keyShares;
    // A ticket to resume with: sent as the last extension, pre_shared_key, with one identity and a binder of
    // `binderLength` zero bytes that the handshake fills in once the hello is final. Left out by shapes whose
    // browser sends no psk_key_exchange_modes.
    struct Psk {
        std::vector<std::uint8_t> identity;
        std::uint32_t obfuscatedAge = 0;
        std::size_t binderLength = 0;
    };
    std::optional<Psk> psk;
};

class ClientHelloShape {
public:
    // `seed` drives every choice that changes per connection (GREASE values, Chrome's extension order, the fake
    // ECH, with the hello's random), so one seed gives one hello. "random" picks its browser, and "randomized" its
    // suites, extensions and their order, from `choice` instead: the value this process drew once, unless given,
    // so that all connections of one run show the same browser while GREASE, order and fake ECH still change.
    ClientHelloShape(TlsFingerprint fingerprint, std::uint64_t seed);
    ClientHelloShape(TlsFingerprint fingerprint, std::uint64_t seed, std::uint64_t choice);

    // The groups that carry a key share, in the order the browser sends them (GREASE excluded). With
    // `x25519Only` (REALITY), shares of NIST curves are left out and X25519 / X25519MLKEM768 kept. That changes
    // only the key_share extension, and only where the browser sends a NIST share: Firefox loses its P-256 share
    // (its supported_groups still lists P-256), "randomized" shares X25519 where it would have chosen P-256.
    // JA4 stays the same; a close look at the key shares can tell such a Firefox hello from the browser's.
    std::vector<std::uint16_t> keyShareGroups(bool x25519Only = false) const;
    // False for a TLS 1.2 hello ("android": OkHttp on Android 11 sends neither supported_versions nor key shares).
    bool offersTls13() const;
    // True where the browser sends one X25519 key twice: as the X25519 share and as the X25519 half of the
    // X25519MLKEM768 share (Firefox). Elsewhere each share has a key of its own.
    bool sharesOneX25519Key() const;
    // The suites offered, GREASE excluded; the TLS 1.3 client accepts 0x1301, 0x1302 and 0x1303 of them.
    std::vector<std::uint16_t> cipherSuites() const;
    // The whole handshake message: type 1, 24-bit length, body. keyShares must follow keyShareGroups(x25519Only)
    // (groups in that order, one share each); otherwise, or for a server name over 255 bytes or an ALPN value
    // that is empty or over 255 bytes, the result is empty.
    std::vector<std::uint8_t> build(const ClientHelloInput& input, bool x25519Only = false) const;

    // Where the 32 session-ID bytes start in the message build() returns.
    static constexpr std::size_t kSessionIdOffset = 39;

private:
    TlsFingerprint m_fingerprint;
    std::uint64_t m_seed;
    std::uint64_t m_choice;
};

} // namespace kelmora::engine
