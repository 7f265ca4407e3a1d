#include "proto/TlsClientHello.h"

#include "proto/Shake128.h"

#include <algorithm>
#include <random>

namespace kelmora::engine {

namespace {

// Stands for the GREASE value of its list (cipher suites, groups, key shares, versions, signature schemes); each
// list gets its own value per hello, as BoringSSL draws them (RFC 8701).
constexpr std::uint16_t kGrease = 0x0a0a;

enum class Ext : std::uint8_t {
    Grease,     // first GREASE extension, empty
    GreaseLast, // second GREASE extension, one zero byte: some servers refuse an empty last extension
    ServerName,
    ExtendedMasterSecret,
    RenegotiationInfo,
    SupportedGroups,
    EcPointFormats,
    SessionTicket,
    Alpn,
    StatusRequest,
    SignatureAlgorithms,
    SignedCertificateTimestamp,
    KeyShare,
    PskKeyExchangeModes,
    SupportedVersions,
    CompressCertificate,
    ApplicationSettings,    // ALPS under its first codepoint 0x4469
    ApplicationSettingsNew, // ALPS under 0x44cd, which Chrome moved to in version 131
    TrustAnchors,
    EchGrease,
    DelegatedCredentials,
    RecordSizeLimit,
    ChannelId, // Channel ID offered empty, as 360 Browser does; servers ignore it
    Padding,
};

namespace ext_type = tls_extension;

namespace suite {
constexpr std::uint16_t kAes128GcmSha256 = 0x1301;
constexpr std::uint16_t kAes256GcmSha384 = 0x1302;
constexpr std::uint16_t kChacha20Poly1305Sha256 = 0x1303;
} // namespace suite

namespace sig {
constexpr std::uint16_t kEcdsaSha1 = 0x0203;
constexpr std::uint16_t kRsaPkcs1Sha1 = 0x0201;
constexpr std::uint16_t kEcdsaP256Sha256 = 0x0403;
constexpr std::uint16_t kEcdsaP384Sha384 = 0x0503;
constexpr std::uint16_t kEcdsaP521Sha512 = 0x0603;
constexpr std::uint16_t kRsaPssSha256 = 0x0804;
constexpr std::uint16_t kRsaPssSha384 = 0x0805;
constexpr std::uint16_t kRsaPssSha512 = 0x0806;
constexpr std::uint16_t kRsaPkcs1Sha256 = 0x0401;
constexpr std::uint16_t kRsaPkcs1Sha384 = 0x0501;
constexpr std::uint16_t kRsaPkcs1Sha512 = 0x0601;
constexpr std::uint16_t kEd25519 = 0x0807;
constexpr std::uint16_t kMlDsa44 = 0x0904;
constexpr std::uint16_t kMlDsa65 = 0x0905;
constexpr std::uint16_t kMlDsa87 = 0x0906;
} // namespace sig

constexpr std::uint16_t kTls13 = 0x0304;
constexpr std::uint16_t kTls12 = 0x0303;
constexpr std::uint16_t kTls11 = 0x0302;
constexpr std::uint16_t kTls10 = 0x0301;
constexpr std::uint16_t kBrotli = 2;
constexpr std::uint16_t kZlib = 1;
constexpr std::uint16_t kZstd = 3;

// What one browser's hello holds, in the browser's order.
struct Profile {
    std::vector<std::uint16_t> suites;
    std::vector<Ext> extensions;
    std::vector<std::uint16_t> groups;
    std::vector<std::uint16_t> shares; // the groups that carry a share; kGrease is BoringSSL's one-byte GREASE share
    std::vector<std::uint16_t> signatures;
    std::vector<std::uint16_t> versions;
    std::vector<std::string> alpn;
    std::vector<std::string> alps;
    std::vector<std::uint16_t> certCompression;
    std::vector<std::uint16_t> delegatedCredentials;
    std::vector<std::vector<std::uint8_t>> trustAnchors;
    // HPKE AEADs of the fake ECH, one chosen per hello: 1 AES-128-GCM, 3 ChaCha20-Poly1305 (KDF is HKDF-SHA256).
    std::vector<std::uint16_t> echAeads = {1};
    std::vector<std::uint16_t> echPayloadLengths;
    bool shuffle = false; // Chrome permutes its extensions on every connection (version 106 on), GREASE kept in place
    bool oneX25519Key = false; // the X25519 share is the X25519 half of the X25519MLKEM768 one (Firefox)
};

// Chrome 156 (the same hello as 155: trust anchor IDs of its root store, ML-DSA schemes after a GREASE one,
// X25519MLKEM768 and X25519 shares, ALPS under the new codepoint, a fake ECH, no padding).
const Profile& chromeProfile()
{
    static const Profile profile = [] {
        Profile p;
        p.suites = {kGrease, 0x1301, 0x1302, 0x1303, 0xc02b, 0xc02f, 0xc02c, 0xc030,
                    0xcca9,  0xcca8, 0xc013, 0xc014, 0x009c, 0x009d, 0x002f, 0x0035};
        p.extensions = {Ext::Grease,
                        Ext::ServerName,
                        Ext::ExtendedMasterSecret,
                        Ext::RenegotiationInfo,
                        Ext::SupportedGroups,
                        Ext::EcPointFormats,
                        Ext::SessionTicket,
                        Ext::Alpn,
                        Ext::StatusRequest,
                        Ext::SignatureAlgorithms,
                        Ext::SignedCertificateTimestamp,
                        Ext::KeyShare,
                        Ext::PskKeyExchangeModes,
                        Ext::SupportedVersions,
                        Ext::CompressCertificate,
                        Ext::ApplicationSettingsNew,
                        Ext::TrustAnchors,
                        Ext::EchGrease,
                        Ext::GreaseLast};
        p.groups = {kGrease, tls_group::kX25519MlKem768, tls_group::kX25519, tls_group::kSecp256r1,
                    tls_group::kSecp384r1};
        p.shares = {kGrease, tls_group::kX25519MlKem768, tls_group::kX25519};
        p.signatures = {kGrease,
                        sig::kMlDsa44,
                        sig::kMlDsa65,
                        sig::kMlDsa87,
                        sig::kEcdsaP256Sha256,
                        sig::kRsaPssSha256,
                        sig::kRsaPkcs1Sha256,
                        sig::kEcdsaP384Sha384,
                        sig::kRsaPssSha384,
                        sig::kRsaPkcs1Sha384,
                        sig::kRsaPssSha512,
                        sig::kRsaPkcs1Sha512};
        p.versions = {kGrease, kTls13, kTls12};
        p.alpn = {"h2", "http/1.1"};
        p.alps = {"h2"};
        p.certCompression = {kBrotli};
        // The IDs of Chrome's root store, in its (lexicographic) order.
        for (std::uint8_t last : {0x01, 0x06, 0x0d, 0x0e, 0x0f, 0x12, 0x13, 0x14})
            p.trustAnchors.push_back({0x82, 0xdf, 0x13, 0x02, last});
        for (std::uint8_t last : {0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x12, 0x13})
            p.trustAnchors.push_back({0x83, 0x9a, 0x64, 0x8c, 0x9b, 0x2d, 0x01, last});
        for (std::uint8_t last : {0x01, 0x04, 0x05, 0x06, 0x07, 0x08, 0x0a, 0x0b, 0x0c, 0x0d, 0x0f})
            p.trustAnchors.push_back({0xd6, 0x79, 0x09, last});
        // BoringSSL sizes a fake ECH payload as a padded inner hello would be: 32 * (4..7) bytes plus the tag.
        p.echPayloadLengths = {144, 176, 208, 240};
        p.shuffle = true;
        return p;
    }();
    return profile;
}

// Edge 156: Chrome's hello without the trust anchor IDs.
const Profile& edgeProfile()
{
    static const Profile profile = [] {
        Profile p = chromeProfile();
        std::erase(p.extensions, Ext::TrustAnchors);
        p.trustAnchors.clear();
        return p;
    }();
    return profile;
}

// Firefox 158: fixed order, no GREASE, a P-256 share beside the X25519 ones, delegated credentials,
// record_size_limit, three certificate compressions, a fake ECH with a 240-byte payload.
const Profile& firefoxProfile()
{
    static const Profile profile = [] {
        Profile p;
        p.suites = {0x1301, 0x1303, 0x1302, 0xc02b, 0xc02f, 0xcca9, 0xcca8, 0xc02c,
                    0xc030, 0xc013, 0xc014, 0x009c, 0x009d, 0x002f, 0x0035};
        p.extensions = {Ext::ServerName,
                        Ext::ExtendedMasterSecret,
                        Ext::RenegotiationInfo,
                        Ext::SupportedGroups,
                        Ext::EcPointFormats,
                        Ext::SessionTicket,
                        Ext::Alpn,
                        Ext::StatusRequest,
                        Ext::DelegatedCredentials,
                        Ext::SignedCertificateTimestamp,
                        Ext::KeyShare,
                        Ext::SupportedVersions,
                        Ext::SignatureAlgorithms,
                        Ext::PskKeyExchangeModes,
                        Ext::RecordSizeLimit,
                        Ext::CompressCertificate,
                        Ext::EchGrease};
        p.groups = {tls_group::kX25519MlKem768, tls_group::kX25519, tls_group::kSecp256r1, tls_group::kSecp384r1,
                    tls_group::kSecp521r1};
        p.shares = {tls_group::kX25519MlKem768, tls_group::kX25519, tls_group::kSecp256r1};
        p.signatures = {sig::kEcdsaP256Sha256, sig::kEcdsaP384Sha384, sig::kEcdsaP521Sha512, sig::kRsaPssSha256,
                        sig::kRsaPssSha384,    sig::kRsaPssSha512,    sig::kRsaPkcs1Sha256,  sig::kRsaPkcs1Sha384,
                        sig::kRsaPkcs1Sha512,  sig::kEcdsaSha1,       sig::kRsaPkcs1Sha1};
        p.versions = {kTls13, kTls12};
        p.alpn = {"h2", "http/1.1"};
        p.certCompression = {kZlib, kBrotli, kZstd};
        p.delegatedCredentials = {sig::kEcdsaP256Sha256, sig::kEcdsaP384Sha384, sig::kEcdsaP521Sha512, sig::kEcdsaSha1};
        p.echAeads = {1, 3}; // Firefox alternates between them from one connection to the next
        p.echPayloadLengths = {240};
        p.oneX25519Key = true;
        return p;
    }();
    return profile;
}

// Safari 27 (macOS; the same hello as 26.3): fixed order, X25519MLKEM768 and X25519 shares, zlib certificates,
// rsa_pss_rsae_sha384 listed twice as Safari does.
const Profile& safariProfile()
{
    static const Profile profile = [] {
        Profile p;
        p.suites = {kGrease, 0x1302, 0x1303, 0x1301, 0xc02c, 0xc02b, 0xcca9, 0xc030, 0xc02f, 0xcca8, 0xc00a,
                    0xc009,  0xc014, 0xc013, 0x009d, 0x009c, 0x0035, 0x002f, 0xc008, 0xc012, 0x000a};
        p.extensions = {Ext::Grease,
                        Ext::ServerName,
                        Ext::ExtendedMasterSecret,
                        Ext::RenegotiationInfo,
                        Ext::SupportedGroups,
                        Ext::EcPointFormats,
                        Ext::Alpn,
                        Ext::StatusRequest,
                        Ext::SignatureAlgorithms,
                        Ext::SignedCertificateTimestamp,
                        Ext::KeyShare,
                        Ext::PskKeyExchangeModes,
                        Ext::SupportedVersions,
                        Ext::CompressCertificate,
                        Ext::GreaseLast};
        p.groups = {kGrease,
                    tls_group::kX25519MlKem768,
                    tls_group::kX25519,
                    tls_group::kSecp256r1,
                    tls_group::kSecp384r1,
                    tls_group::kSecp521r1};
        p.shares = {kGrease, tls_group::kX25519MlKem768, tls_group::kX25519};
        p.signatures = {sig::kEcdsaP256Sha256, sig::kRsaPssSha256, sig::kRsaPkcs1Sha256, sig::kEcdsaP384Sha384,
                        sig::kRsaPssSha384,    sig::kRsaPssSha384, sig::kRsaPkcs1Sha384, sig::kRsaPssSha512,
                        sig::kRsaPkcs1Sha512,  sig::kRsaPkcs1Sha1};
        p.versions = {kGrease, kTls13, kTls12};
        p.alpn = {"h2", "http/1.1"};
        p.certCompression = {kZlib};
        return p;
    }();
    return profile;
}

// iOS 14 (Safari): X25519 share only, TLS 1.0 to 1.3 offered, BoringSSL's padding.
const Profile& iosProfile()
{
    static const Profile profile = [] {
        Profile p;
        p.suites = {kGrease, 0x1301, 0x1302, 0x1303, 0xc02c, 0xc02b, 0xcca9, 0xc030, 0xc02f,
                    0xcca8,  0xc024, 0xc023, 0xc00a, 0xc009, 0xc028, 0xc027, 0xc014, 0xc013,
                    0x009d,  0x009c, 0x003d, 0x003c, 0x0035, 0x002f, 0xc008, 0xc012, 0x000a};
        p.extensions = {Ext::Grease,
                        Ext::ServerName,
                        Ext::ExtendedMasterSecret,
                        Ext::RenegotiationInfo,
                        Ext::SupportedGroups,
                        Ext::EcPointFormats,
                        Ext::Alpn,
                        Ext::StatusRequest,
                        Ext::SignatureAlgorithms,
                        Ext::SignedCertificateTimestamp,
                        Ext::KeyShare,
                        Ext::PskKeyExchangeModes,
                        Ext::SupportedVersions,
                        Ext::GreaseLast,
                        Ext::Padding};
        p.groups = {kGrease, tls_group::kX25519, tls_group::kSecp256r1, tls_group::kSecp384r1, tls_group::kSecp521r1};
        p.shares = {kGrease, tls_group::kX25519};
        p.signatures = {sig::kEcdsaP256Sha256, sig::kRsaPssSha256,   sig::kRsaPkcs1Sha256, sig::kEcdsaP384Sha384,
                        sig::kEcdsaSha1,       sig::kRsaPssSha384,   sig::kRsaPssSha384,   sig::kRsaPkcs1Sha384,
                        sig::kRsaPssSha512,    sig::kRsaPkcs1Sha512, sig::kRsaPkcs1Sha1};
        p.versions = {kGrease, kTls13, kTls12, kTls11, kTls10};
        p.alpn = {"h2", "http/1.1"};
        return p;
    }();
    return profile;
}

// Android 11 with OkHttp: a TLS 1.2 hello (no supported_versions, no key shares, no ALPN), so it offers nothing
// the engine's TLS 1.3 client can complete; offersTls13() tells the handshake.
const Profile& androidProfile()
{
    static const Profile profile = [] {
        Profile p;
        p.suites = {0xc02b, 0xc02c, 0xcca9, 0xc02f, 0xc030, 0xcca8, 0xc013, 0xc014, 0x009c, 0x009d, 0x002f, 0x0035};
        p.extensions = {Ext::ServerName,     Ext::ExtendedMasterSecret, Ext::RenegotiationInfo,  Ext::SupportedGroups,
                        Ext::EcPointFormats, Ext::StatusRequest,        Ext::SignatureAlgorithms};
        p.groups = {tls_group::kX25519, tls_group::kSecp256r1, tls_group::kSecp384r1};
        p.signatures = {sig::kEcdsaP256Sha256, sig::kRsaPssSha256,   sig::kRsaPkcs1Sha256,
                        sig::kEcdsaP384Sha384, sig::kRsaPssSha384,   sig::kRsaPkcs1Sha384,
                        sig::kRsaPssSha512,    sig::kRsaPkcs1Sha512, sig::kRsaPkcs1Sha1};
        return p;
    }();
    return profile;
}

// The Chromium hello of before version 106 that QQ Browser 11.1 and 360 Browser 11.0 send: fixed order, X25519
// share only, TLS 1.0 to 1.3, brotli certificates, BoringSSL's padding.
Profile chromiumClassicProfile()
{
    Profile p;
    p.suites = {kGrease, 0x1301, 0x1302, 0x1303, 0xc02b, 0xc02f, 0xc02c, 0xc030,
                0xcca9,  0xcca8, 0xc013, 0xc014, 0x009c, 0x009d, 0x002f, 0x0035};
    p.extensions = {Ext::Grease,
                    Ext::ServerName,
                    Ext::ExtendedMasterSecret,
                    Ext::RenegotiationInfo,
                    Ext::SupportedGroups,
                    Ext::EcPointFormats,
                    Ext::SessionTicket,
                    Ext::Alpn,
                    Ext::StatusRequest,
                    Ext::SignatureAlgorithms,
                    Ext::SignedCertificateTimestamp,
                    Ext::KeyShare,
                    Ext::PskKeyExchangeModes,
                    Ext::SupportedVersions,
                    Ext::CompressCertificate,
                    Ext::GreaseLast,
                    Ext::Padding};
    p.groups = {kGrease, tls_group::kX25519, tls_group::kSecp256r1, tls_group::kSecp384r1};
    p.shares = {kGrease, tls_group::kX25519};
    p.signatures = {sig::kEcdsaP256Sha256, sig::kRsaPssSha256,   sig::kRsaPkcs1Sha256, sig::kEcdsaP384Sha384,
                    sig::kRsaPssSha384,    sig::kRsaPkcs1Sha384, sig::kRsaPssSha512,   sig::kRsaPkcs1Sha512};
    p.versions = {kGrease, kTls13, kTls12, kTls11, kTls10};
    p.alpn = {"h2", "http/1.1"};
    p.certCompression = {kBrotli};
    return p;
}

// QQ Browser 11.1: ALPS under its first codepoint before the last GREASE.
const Profile& qqProfile()
{
    static const Profile profile = [] {
        Profile p = chromiumClassicProfile();
        auto last = std::find(p.extensions.begin(), p.extensions.end(), Ext::GreaseLast);
        p.extensions.insert(last, Ext::ApplicationSettings);
        p.alps = {"h2"};
        return p;
    }();
    return profile;
}

// 360 Browser 11.0: 3DES last among the suites, PKCS#1 SHA-1 last among the schemes, Channel ID after SCT.
// (360 Browser 7.5, which some cores still call "360", speaks no TLS 1.3.)
const Profile& qihoo360Profile()
{
    static const Profile profile = [] {
        Profile p = chromiumClassicProfile();
        p.suites.push_back(0x000a);
        p.signatures.push_back(sig::kRsaPkcs1Sha1);
        auto sct = std::find(p.extensions.begin(), p.extensions.end(), Ext::SignedCertificateTimestamp);
        p.extensions.insert(sct + 1, Ext::ChannelId);
        return p;
    }();
    return profile;
}

// splitmix64: every choice of a hello comes from its seed, one draw after another.
class SeedStream {
public:
    explicit SeedStream(std::uint64_t seed) : m_state(seed) {}

    std::uint64_t next()
    {
        std::uint64_t z = (m_state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }
    bool chance(unsigned percent) { return below(100) < percent; }

private:
    std::uint64_t m_state;
};

// GREASE values as BoringSSL draws them: one per list, 0x?a?a, the two GREASE extensions never equal.
struct GreaseValues {
    std::uint16_t suite, group, extension1, extension2, version, signature;

    explicit GreaseValues(SeedStream& stream)
    {
        auto draw = [&stream] {
            auto high = static_cast<std::uint16_t>((stream.next() & 0xf0) | 0x0a);
            return static_cast<std::uint16_t>(high << 8 | high);
        };
        suite = draw();
        group = draw();
        extension1 = draw();
        extension2 = draw();
        if (extension2 == extension1)
            extension2 ^= 0x1010;
        version = draw();
        signature = draw();
    }
};

class Writer {
public:
    std::vector<std::uint8_t> bytes;

    void u8(std::uint8_t value) { bytes.push_back(value); }
    void u16(std::uint16_t value)
    {
        bytes.push_back(static_cast<std::uint8_t>(value >> 8));
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    void raw(std::span<const std::uint8_t> data) { bytes.insert(bytes.end(), data.begin(), data.end()); }
    void text(std::string_view data) { bytes.insert(bytes.end(), data.begin(), data.end()); }

    // A length field of `width` bytes; close() fills it with the length of what was written after it.
    struct Length {
        std::size_t start;
        std::size_t width;
    };
    Length open(std::size_t width)
    {
        bytes.insert(bytes.end(), width, 0);
        return {bytes.size(), width};
    }
    void close(Length field)
    {
        std::size_t length = bytes.size() - field.start;
        for (std::size_t i = 0; i < field.width; ++i)
            bytes[field.start - 1 - i] = static_cast<std::uint8_t>(length >> (8 * i));
    }
};

const Profile& profileOf(TlsFingerprint fingerprint)
{
    switch (fingerprint) {
    case TlsFingerprint::Firefox:
        return firefoxProfile();
    case TlsFingerprint::Edge:
        return edgeProfile();
    case TlsFingerprint::Safari:
        return safariProfile();
    case TlsFingerprint::Qihoo360:
        return qihoo360Profile();
    case TlsFingerprint::QQ:
        return qqProfile();
    case TlsFingerprint::Ios:
        return iosProfile();
    case TlsFingerprint::Android:
        return androidProfile();
    default:
        return chromeProfile();
    }
}

template <typename T> void shuffle(std::vector<T>& values, SeedStream& stream)
{
    for (std::size_t i = values.size(); i > 1; --i)
        std::swap(values[i - 1], values[stream.below(i)]);
}

// A hello of no browser, as uTLS builds its randomized ones with ALPN: TLS 1.3 suites in random order before
// shuffled TLS 1.2 ones, later ones dropped more often; a random choice of optional extensions, schemes and
// groups; one X25519 or P-256 share; every extension in random order (padding kept last, as its length needs
// everything else). No GREASE. With `x25519Only` the share is always X25519.
Profile randomizedProfile(std::uint64_t choice, bool x25519Only)
{
    SeedStream stream(choice);
    Profile p;
    std::vector<std::uint16_t> tls13 = {suite::kAes128GcmSha256, suite::kAes256GcmSha384,
                                        suite::kChacha20Poly1305Sha256};
    std::vector<std::uint16_t> tls12 = {0xc02b, 0xc02f, 0xc02c, 0xc030, 0xcca9, 0xcca8, 0xc009,
                                        0xc013, 0xc00a, 0xc014, 0x009c, 0x009d, 0x002f, 0x0035};
    std::vector<std::uint16_t> obsolete = {0xc012, 0x000a, 0xc023, 0xc027, 0x003c};
    shuffle(tls13, stream);
    shuffle(tls12, stream);
    shuffle(obsolete, stream);
    std::vector<std::uint16_t> suites = tls13;
    suites.insert(suites.end(), tls12.begin(), tls12.end());
    suites.insert(suites.end(), obsolete.begin(), obsolete.end());
    p.suites.push_back(suites.front());
    for (std::size_t i = 1; i < suites.size(); ++i)
        if (stream.below(suites.size() * 10) >= 4 * i) // dropped with up to 40 % chance, more towards the end
            p.suites.push_back(suites[i]);

    p.signatures = {sig::kEcdsaP256Sha256, sig::kRsaPkcs1Sha256, sig::kEcdsaP384Sha384,
                    sig::kRsaPkcs1Sha384,  sig::kRsaPkcs1Sha1,   sig::kRsaPkcs1Sha512};
    if (stream.chance(63))
        p.signatures.push_back(sig::kEcdsaSha1);
    if (stream.chance(59))
        p.signatures.push_back(sig::kEcdsaP521Sha512);
    p.signatures.push_back(sig::kRsaPssSha256); // TLS 1.3 requires RSA-PSS
    if (stream.chance(90)) {
        p.signatures.push_back(sig::kRsaPssSha384);
        p.signatures.push_back(sig::kRsaPssSha512);
    }
    if (stream.chance(50))
        p.signatures.push_back(sig::kEd25519);
    shuffle(p.signatures, stream);

    p.groups = {tls_group::kX25519, tls_group::kSecp256r1, tls_group::kSecp384r1};
    if (stream.chance(46))
        p.groups.push_back(tls_group::kSecp521r1);
    bool p256Share = stream.chance(25);
    p.shares = {p256Share && !x25519Only ? tls_group::kSecp256r1 : tls_group::kX25519};
    p.versions = {kTls13, kTls12, kTls11, kTls10};
    p.alpn = {"h2", "http/1.1"};

    p.extensions = {Ext::ServerName,     Ext::SessionTicket,   Ext::SignatureAlgorithms,
                    Ext::EcPointFormats, Ext::SupportedGroups, Ext::Alpn};
    const std::pair<Ext, unsigned> optional[] = {{Ext::StatusRequest, 74},
                                                 {Ext::SignedCertificateTimestamp, 46},
                                                 {Ext::RenegotiationInfo, 75},
                                                 {Ext::ExtendedMasterSecret, 77}};
    for (auto [ext, percent] : optional)
        if (stream.chance(percent))
            p.extensions.push_back(ext);
    p.extensions.insert(p.extensions.end(), {Ext::KeyShare, Ext::PskKeyExchangeModes, Ext::SupportedVersions});
    if (stream.chance(33)) {
        p.extensions.push_back(Ext::ApplicationSettings);
        p.alps = {"h2"};
    }
    shuffle(p.extensions, stream);
    p.extensions.push_back(Ext::Padding);
    return p;
}

// The browsers "random" chooses among: those whose current hellos the shapes copy.
constexpr TlsFingerprint kRandomChoices[] = {TlsFingerprint::Chrome, TlsFingerprint::Firefox, TlsFingerprint::Edge,
                                             TlsFingerprint::Safari, TlsFingerprint::Ios};

Profile resolveProfile(TlsFingerprint fingerprint, std::uint64_t choice, bool x25519Only)
{
    if (fingerprint == TlsFingerprint::Randomized)
        return randomizedProfile(choice, x25519Only);
    if (fingerprint == TlsFingerprint::Random)
        return profileOf(kRandomChoices[SeedStream(choice).below(std::size(kRandomChoices))]);
    return profileOf(fingerprint);
}

bool keepsShare(std::uint16_t group, bool x25519Only)
{
    return !x25519Only || group == kGrease || group == tls_group::kX25519 || group == tls_group::kX25519MlKem768;
}

// One hello: a profile with the choices of one seed made.
class HelloWriter {
public:
    HelloWriter(const Profile& profile, std::uint64_t seed, const ClientHelloInput& input, bool x25519Only)
        : m_profile(profile), m_stream(seed), m_grease(m_stream), m_input(input), m_x25519Only(x25519Only),
          m_alpn(input.alpn.empty() ? profile.alpn : input.alpn)
    {
        std::array<std::uint8_t, 40> material{};
        for (int i = 0; i < 8; ++i)
            material[i] = static_cast<std::uint8_t>(seed >> (8 * i));
        std::copy(input.random.begin(), input.random.end(), material.begin() + 8);
        m_fakeBytes.emplace(material);
    }

    std::optional<std::vector<std::uint8_t>> write()
    {
        // Host names are at most 255 bytes (RFC 1035), ALPN values 1 to 255 (RFC 7301).
        if (m_input.serverName.size() > 255)
            return std::nullopt;
        for (const std::string& protocol : m_alpn)
            if (protocol.empty() || protocol.size() > 255)
                return std::nullopt;
        Writer w;
        w.u8(1); // client_hello
        auto body = w.open(3);
        w.u16(kTls12);
        w.raw(m_input.random);
        w.u8(32);
        w.raw(m_input.sessionId);
        auto suites = w.open(2);
        for (std::uint16_t value : m_profile.suites)
            w.u16(value == kGrease ? m_grease.suite : value);
        w.close(suites);
        w.u8(1);
        w.u8(0); // null compression only
        auto extensions = w.open(2);
        bool padded = false;
        bool resumes = false;
        for (Ext ext : extensionOrder()) {
            if (ext == Ext::Padding) {
                padded = true; // last but for pre_shared_key: its length depends on everything before it
                continue;
            }
            resumes = resumes || (ext == Ext::PskKeyExchangeModes && m_input.psk.has_value());
            if (!writeExtension(w, ext))
                return std::nullopt;
        }
        const std::size_t pskSize =
            resumes ? 4 + 2 + 2 + m_input.psk->identity.size() + 4 + 2 + 1 + m_input.psk->binderLength : 0;
        if (padded)
            writePadding(w, pskSize);
        if (resumes) {
            const auto& psk = *m_input.psk;
            if (psk.identity.empty() || psk.identity.size() > 0xffff - 6 || psk.binderLength < 32 ||
                psk.binderLength > 255)
                return std::nullopt;
            // Always the last extension (RFC 8446 4.2.11).
            w.u16(ext_type::kPreSharedKey);
            auto body = w.open(2);
            auto identities = w.open(2);
            auto identity = w.open(2);
            w.raw(psk.identity);
            w.close(identity);
            w.u16(static_cast<std::uint16_t>(psk.obfuscatedAge >> 16));
            w.u16(static_cast<std::uint16_t>(psk.obfuscatedAge));
            w.close(identities);
            auto binders = w.open(2);
            w.u8(static_cast<std::uint8_t>(psk.binderLength));
            w.bytes.insert(w.bytes.end(), psk.binderLength, 0);
            w.close(binders);
            w.close(body);
        }
        w.close(extensions);
        w.close(body);
        return std::move(w.bytes);
    }

private:
    std::vector<Ext> extensionOrder()
    {
        std::vector<Ext> order = m_profile.extensions;
        if (!m_profile.shuffle)
            return order;
        std::vector<std::size_t> movable;
        for (std::size_t i = 0; i < order.size(); ++i)
            if (order[i] != Ext::Grease && order[i] != Ext::GreaseLast && order[i] != Ext::Padding)
                movable.push_back(i);
        for (std::size_t i = movable.size(); i > 1; --i)
            std::swap(order[movable[i - 1]], order[movable[m_stream.below(i)]]);
        return order;
    }

    std::vector<std::string> alpsProtocols() const
    {
        // ALPS settings go only with protocols that ALPN offers (a hello for HTTP/1.1 alone has none).
        std::vector<std::string> protocols;
        for (const std::string& protocol : m_profile.alps)
            if (std::find(m_alpn.begin(), m_alpn.end(), protocol) != m_alpn.end())
                protocols.push_back(protocol);
        return protocols;
    }

    bool writeExtension(Writer& w, Ext ext)
    {
        switch (ext) {
        case Ext::Grease:
            w.u16(m_grease.extension1);
            w.u16(0);
            return true;
        case Ext::GreaseLast:
            w.u16(m_grease.extension2);
            w.u16(1);
            w.u8(0);
            return true;
        case Ext::ServerName:
            if (m_input.serverName.empty())
                return true;
            return withBody(w, ext_type::kServerName, [&] {
                auto list = w.open(2);
                w.u8(0); // host_name
                auto name = w.open(2);
                w.text(m_input.serverName);
                w.close(name);
                w.close(list);
            });
        case Ext::ExtendedMasterSecret:
            return withBody(w, ext_type::kExtendedMasterSecret, [] {});
        case Ext::RenegotiationInfo:
            return withBody(w, ext_type::kRenegotiationInfo, [&] { w.u8(0); });
        case Ext::SupportedGroups:
            return withBody(w, ext_type::kSupportedGroups, [&] {
                auto list = w.open(2);
                for (std::uint16_t group : m_profile.groups)
                    w.u16(group == kGrease ? m_grease.group : group);
                w.close(list);
            });
        case Ext::EcPointFormats:
            return withBody(w, ext_type::kEcPointFormats, [&] {
                w.u8(1);
                w.u8(0); // uncompressed
            });
        case Ext::SessionTicket:
            return withBody(w, ext_type::kSessionTicket, [] {});
        case Ext::Alpn:
            if (m_alpn.empty())
                return true;
            return withBody(w, ext_type::kAlpn, [&] { writeProtocols(w, m_alpn); });
        case Ext::StatusRequest:
            return withBody(w, ext_type::kStatusRequest, [&] {
                w.u8(1); // ocsp, no responder IDs, no extensions
                w.u16(0);
                w.u16(0);
            });
        case Ext::SignatureAlgorithms:
            return withBody(w, ext_type::kSignatureAlgorithms, [&] {
                auto list = w.open(2);
                for (std::uint16_t scheme : m_profile.signatures)
                    w.u16(scheme == kGrease ? m_grease.signature : scheme);
                w.close(list);
            });
        case Ext::SignedCertificateTimestamp:
            return withBody(w, ext_type::kSignedCertificateTimestamp, [] {});
        case Ext::KeyShare:
            return writeKeyShares(w);
        case Ext::PskKeyExchangeModes:
            return withBody(w, ext_type::kPskKeyExchangeModes, [&] {
                w.u8(1);
                w.u8(1); // psk_dhe_ke
            });
        case Ext::SupportedVersions:
            return withBody(w, ext_type::kSupportedVersions, [&] {
                auto list = w.open(1);
                for (std::uint16_t version : m_profile.versions)
                    w.u16(version == kGrease ? m_grease.version : version);
                w.close(list);
            });
        case Ext::CompressCertificate:
            return withBody(w, ext_type::kCompressCertificate, [&] {
                auto list = w.open(1);
                for (std::uint16_t algorithm : m_profile.certCompression)
                    w.u16(algorithm);
                w.close(list);
            });
        case Ext::ApplicationSettings:
        case Ext::ApplicationSettingsNew: {
            auto protocols = alpsProtocols();
            if (protocols.empty())
                return true;
            auto type =
                ext == Ext::ApplicationSettings ? ext_type::kApplicationSettings : ext_type::kApplicationSettingsNew;
            return withBody(w, type, [&] { writeProtocols(w, protocols); });
        }
        case Ext::TrustAnchors:
            return withBody(w, ext_type::kTrustAnchors, [&] {
                auto list = w.open(2);
                for (const auto& id : m_profile.trustAnchors) {
                    w.u8(static_cast<std::uint8_t>(id.size()));
                    w.raw(id);
                }
                w.close(list);
            });
        case Ext::EchGrease:
            return writeEchGrease(w);
        case Ext::DelegatedCredentials:
            return withBody(w, ext_type::kDelegatedCredentials, [&] {
                auto list = w.open(2);
                for (std::uint16_t scheme : m_profile.delegatedCredentials)
                    w.u16(scheme);
                w.close(list);
            });
        case Ext::RecordSizeLimit:
            return withBody(w, ext_type::kRecordSizeLimit, [&] { w.u16(0x4001); });
        case Ext::ChannelId:
            return withBody(w, ext_type::kChannelId, [] {});
        case Ext::Padding:
            return true;
        }
        return true;
    }

    template <typename Body> bool withBody(Writer& w, std::uint16_t type, Body body)
    {
        w.u16(type);
        auto length = w.open(2);
        body();
        w.close(length);
        return true;
    }

    static void writeProtocols(Writer& w, const std::vector<std::string>& protocols)
    {
        auto list = w.open(2);
        for (const std::string& protocol : protocols) {
            w.u8(static_cast<std::uint8_t>(protocol.size()));
            w.text(protocol);
        }
        w.close(list);
    }

    bool writeKeyShares(Writer& w)
    {
        w.u16(ext_type::kKeyShare);
        auto length = w.open(2);
        auto list = w.open(2);
        std::size_t next = 0;
        for (std::uint16_t group : m_profile.shares) {
            if (!keepsShare(group, m_x25519Only))
                continue;
            if (group == kGrease) {
                w.u16(m_grease.group); // the same GREASE value as in supported_groups
                w.u16(1);
                w.u8(0);
                continue;
            }
            if (next >= m_input.keyShares.size() || m_input.keyShares[next].first != group)
                return false;
            const auto& share = m_input.keyShares[next++].second;
            w.u16(group);
            auto data = w.open(2);
            w.raw(share);
            w.close(data);
        }
        w.close(list);
        w.close(length);
        return next == m_input.keyShares.size();
    }

    // A fake ECH offer (draft-ietf-tls-esni GREASE): outer type, the browser's HPKE suite, a random config ID, an
    // X25519 "encapsulated key" and a payload of random bytes, sized as a real one would be.
    bool writeEchGrease(Writer& w)
    {
        std::uint16_t aead = m_profile.echAeads[m_stream.below(m_profile.echAeads.size())];
        std::size_t payloadLength = m_profile.echPayloadLengths[m_stream.below(m_profile.echPayloadLengths.size())];
        return withBody(w, ext_type::kEncryptedClientHello, [&] {
            w.u8(0);  // outer
            w.u16(1); // HKDF-SHA256
            w.u16(aead);
            std::array<std::uint8_t, 1> configId{};
            m_fakeBytes->read(configId);
            w.u8(configId[0]);
            std::array<std::uint8_t, 32> enc{};
            m_fakeBytes->read(enc);
            enc[31] &= 0x7f; // an X25519 public value is below 2^255
            auto encLength = w.open(2);
            w.raw(enc);
            w.close(encLength);
            std::vector<std::uint8_t> payload(payloadLength);
            m_fakeBytes->read(payload);
            auto payloadField = w.open(2);
            w.raw(payload);
            w.close(payloadField);
        });
    }

    // BoringSSL's rule (RFC 7685, for servers that choke on hellos of 256 to 511 bytes): a hello in that range is
    // padded to 512 bytes; any other goes without the extension.
    void writePadding(Writer& w, std::size_t following)
    {
        std::size_t length = w.bytes.size() + following;
        if (length <= 0xff || length >= 0x200)
            return;
        std::size_t padding = 0x200 - length;
        padding = padding >= 4 + 1 ? padding - 4 : 1;
        w.u16(ext_type::kPadding);
        w.u16(static_cast<std::uint16_t>(padding));
        w.bytes.insert(w.bytes.end(), padding, 0);
    }

    const Profile& m_profile;
    SeedStream m_stream;
    GreaseValues m_grease;
    const ClientHelloInput& m_input;
    bool m_x25519Only;
    std::vector<std::string> m_alpn;
    std::optional<Shake128> m_fakeBytes;
};

std::uint64_t processChoice()
{
    static const std::uint64_t choice = [] {
        std::random_device device;
        return static_cast<std::uint64_t>(device()) << 32 | device();
    }();
    return choice;
}

} // namespace

std::optional<TlsFingerprint> tlsFingerprintFromName(std::string_view name)
{
    static constexpr std::pair<std::string_view, TlsFingerprint> kNames[] = {
        {"chrome", TlsFingerprint::Chrome}, {"firefox", TlsFingerprint::Firefox},
        {"edge", TlsFingerprint::Edge},     {"safari", TlsFingerprint::Safari},
        {"360", TlsFingerprint::Qihoo360},  {"qq", TlsFingerprint::QQ},
        {"ios", TlsFingerprint::Ios},       {"android", TlsFingerprint::Android},
        {"random", TlsFingerprint::Random}, {"randomized", TlsFingerprint::Randomized}};
    for (const auto& [text, fingerprint] : kNames)
        if (text == name)
            return fingerprint;
    return std::nullopt;
}

ClientHelloShape::ClientHelloShape(TlsFingerprint fingerprint, std::uint64_t seed)
    : ClientHelloShape(fingerprint, seed, processChoice())
{
}

ClientHelloShape::ClientHelloShape(TlsFingerprint fingerprint, std::uint64_t seed, std::uint64_t choice)
    : m_fingerprint(fingerprint), m_seed(seed), m_choice(choice)
{
}

std::vector<std::uint16_t> ClientHelloShape::keyShareGroups(bool x25519Only) const
{
    std::vector<std::uint16_t> groups;
    for (std::uint16_t group : resolveProfile(m_fingerprint, m_choice, x25519Only).shares)
        if (group != kGrease && keepsShare(group, x25519Only))
            groups.push_back(group);
    return groups;
}

std::vector<std::uint16_t> ClientHelloShape::cipherSuites() const
{
    std::vector<std::uint16_t> suites;
    for (std::uint16_t value : resolveProfile(m_fingerprint, m_choice, false).suites)
        if (value != kGrease)
            suites.push_back(value);
    return suites;
}

bool ClientHelloShape::offersTls13() const
{
    const auto& versions = resolveProfile(m_fingerprint, m_choice, false).versions;
    return std::find(versions.begin(), versions.end(), kTls13) != versions.end();
}

bool ClientHelloShape::sharesOneX25519Key() const
{
    return resolveProfile(m_fingerprint, m_choice, false).oneX25519Key;
}

std::vector<std::uint8_t> ClientHelloShape::build(const ClientHelloInput& input, bool x25519Only) const
{
    Profile profile = resolveProfile(m_fingerprint, m_choice, x25519Only);
    return HelloWriter(profile, m_seed, input, x25519Only).write().value_or(std::vector<std::uint8_t>{});
}

} // namespace kelmora::engine
