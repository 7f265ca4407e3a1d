#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct evp_pkey_st;
struct x509_store_st;

namespace kelmora::engine::tls13 {

// Alert descriptions the client sends or names (RFC 8446 6.2).
namespace alert {
inline constexpr std::uint8_t kCloseNotify = 0;
inline constexpr std::uint8_t kUnexpectedMessage = 10;
inline constexpr std::uint8_t kBadRecordMac = 20;
inline constexpr std::uint8_t kRecordOverflow = 22;
inline constexpr std::uint8_t kHandshakeFailure = 40;
inline constexpr std::uint8_t kBadCertificate = 42;
inline constexpr std::uint8_t kUnsupportedCertificate = 43;
inline constexpr std::uint8_t kCertificateExpired = 45;
inline constexpr std::uint8_t kCertificateUnknown = 46;
inline constexpr std::uint8_t kIllegalParameter = 47;
inline constexpr std::uint8_t kUnknownCa = 48;
inline constexpr std::uint8_t kDecodeError = 50;
inline constexpr std::uint8_t kDecryptError = 51;
inline constexpr std::uint8_t kProtocolVersion = 70;
inline constexpr std::uint8_t kInternalError = 80;
inline constexpr std::uint8_t kUserCanceled = 90;
inline constexpr std::uint8_t kMissingExtension = 109;
inline constexpr std::uint8_t kUnsupportedExtension = 110;
inline constexpr std::uint8_t kNoApplicationProtocol = 120;
} // namespace alert

// Why a handshake or a stream failed: the alert sent to the server (none when `alert` is negative) and a reason for
// the log.
struct TlsFailure {
    int alert = -1;
    std::string reason;
};

// Decides whether the server is who it must be: its certificate chain, then its CertificateVerify signature.
class ServerAuthenticator {
public:
    virtual ~ServerAuthenticator() = default;
    // The chain as sent, leaf first, each entry DER. False with `failure` filled when it is refused.
    virtual bool checkChain(const std::vector<std::vector<std::uint8_t>>& chain, TlsFailure& failure) = 0;
    // The CertificateVerify signature over `content` (RFC 8446 4.4.3), checked with the leaf's key.
    virtual bool checkSignature(std::uint16_t scheme, std::span<const std::uint8_t> signature,
                                std::span<const std::uint8_t> content, TlsFailure& failure) = 0;
};

// Whether `scheme` is one the client can check: RSA-PSS (rsae and pss, SHA-256/384/512), ECDSA P-256/P-384/P-521
// with their hashes, Ed25519.
bool isVerifiableScheme(std::uint16_t scheme);
// Checks a CertificateVerify signature with `key`; the scheme must suit the key's type (and curve).
bool verifySignature(evp_pkey_st* key, std::uint16_t scheme, std::span<const std::uint8_t> signature,
                     std::span<const std::uint8_t> content);

// Ordinary TLS: the chain against a trust store and the name or address against the leaf, as OpenSSL checks a
// server for the engine's own handshakes. Without a store (the document's "insecure") any chain passes, but the
// signature is still checked with the leaf's key.
class X509Authenticator final : public ServerAuthenticator {
public:
    // `store` is shared (its reference count taken); `name` is the server name or an IP address.
    X509Authenticator(x509_store_st* store, std::string name);
    ~X509Authenticator() override;
    X509Authenticator(const X509Authenticator&) = delete;
    X509Authenticator& operator=(const X509Authenticator&) = delete;

    bool checkChain(const std::vector<std::vector<std::uint8_t>>& chain, TlsFailure& failure) override;
    bool checkSignature(std::uint16_t scheme, std::span<const std::uint8_t> signature,
                        std::span<const std::uint8_t> content, TlsFailure& failure) override;

private:
    x509_store_st* m_store;
    std::string m_name;
    evp_pkey_st* m_leafKey = nullptr;
};

} // namespace kelmora::engine::tls13
