#include "proto/RealityAuth.h"

#include "proto/AeadCipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kelmora::engine::reality {

namespace {

int base64UrlValue(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '-')
        return 62;
    if (c == '_')
        return 63;
    return -1;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One DER element: its tag and its contents. Only the definite length forms a certificate of a few hundred
// bytes can use are read.
struct DerElement {
    std::uint8_t tag = 0;
    std::span<const std::uint8_t> content;
};

std::optional<DerElement> readDer(std::span<const std::uint8_t>& input)
{
    if (input.size() < 2)
        return std::nullopt;
    DerElement element;
    element.tag = input[0];
    std::size_t length = input[1];
    std::size_t header = 2;
    if (length == 0x81 || length == 0x82) {
        std::size_t bytes = length - 0x80;
        if (input.size() < 2 + bytes)
            return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < bytes; ++i)
            length = (length << 8) | input[2 + i];
        header += bytes;
    } else if (length > 0x7f) {
        return std::nullopt;
    }
    if (input.size() - header < length)
        return std::nullopt;
    element.content = input.subspan(header, length);
    input = input.subspan(header + length);
    return element;
}

constexpr std::uint8_t kSequence = 0x30;
constexpr std::uint8_t kInteger = 0x02;
constexpr std::uint8_t kBitString = 0x03;
constexpr std::uint8_t kVersionTag = 0xa0;
// AlgorithmIdentifier of Ed25519 (RFC 8410: the OID 1.3.101.112 and no parameters), as contents of its SEQUENCE.
constexpr std::array<std::uint8_t, 5> kEd25519Algorithm{0x06, 0x03, 0x2b, 0x65, 0x70};

bool isEd25519Algorithm(const DerElement& element)
{
    return element.tag == kSequence && std::ranges::equal(element.content, kEd25519Algorithm);
}

// The contents of a BIT STRING without unused bits, when it holds exactly `size` bytes.
std::optional<std::span<const std::uint8_t>> bitString(const DerElement& element, std::size_t size)
{
    if (element.tag != kBitString || element.content.size() != size + 1 || element.content[0] != 0)
        return std::nullopt;
    return element.content.subspan(1);
}

struct Ed25519Certificate {
    std::span<const std::uint8_t> publicKey;
    std::span<const std::uint8_t> signature;
};

// An X.509 certificate whose key and signature are Ed25519; nothing else of it (names, dates, extensions)
// matters for the temporary certificate.
std::optional<Ed25519Certificate> readEd25519Certificate(std::span<const std::uint8_t> der)
{
    auto outer = readDer(der);
    if (!outer || outer->tag != kSequence || !der.empty())
        return std::nullopt;
    std::span<const std::uint8_t> certificate = outer->content;
    auto tbs = readDer(certificate);
    auto signatureAlgorithm = readDer(certificate);
    auto signatureValue = readDer(certificate);
    if (!tbs || tbs->tag != kSequence || !signatureAlgorithm || !isEd25519Algorithm(*signatureAlgorithm) ||
        !signatureValue || !certificate.empty())
        return std::nullopt;
    auto signature = bitString(*signatureValue, 64);
    if (!signature)
        return std::nullopt;

    std::span<const std::uint8_t> fields = tbs->content;
    auto field = readDer(fields);
    if (field && field->tag == kVersionTag)
        field = readDer(fields);
    if (!field || field->tag != kInteger)
        return std::nullopt;
    // signature algorithm, issuer, validity, subject
    for (int i = 0; i < 4; ++i) {
        field = readDer(fields);
        if (!field || field->tag != kSequence)
            return std::nullopt;
    }
    auto keyInfo = readDer(fields);
    if (!keyInfo || keyInfo->tag != kSequence)
        return std::nullopt;
    std::span<const std::uint8_t> keyFields = keyInfo->content;
    auto keyAlgorithm = readDer(keyFields);
    auto keyValue = readDer(keyFields);
    if (!keyAlgorithm || !isEd25519Algorithm(*keyAlgorithm) || !keyValue || !keyFields.empty())
        return std::nullopt;
    auto publicKey = bitString(*keyValue, kPublicKeySize);
    if (!publicKey)
        return std::nullopt;
    // Optional unique IDs and extensions may follow; each must still be whole.
    while (!fields.empty()) {
        if (!readDer(fields))
            return std::nullopt;
    }
    return Ed25519Certificate{*publicKey, *signature};
}

bool isClientHello(std::span<const std::uint8_t> message)
{
    if (message.size() < kSessionIdOffset + 32 || message[0] != 0x01)
        return false;
    std::size_t length = (std::size_t{message[1]} << 16) | (std::size_t{message[2]} << 8) | message[3];
    return length == message.size() - 4 && message[kSessionIdOffset - 1] == 32;
}

constexpr std::size_t kRandomOffset = 6;

} // namespace

std::optional<PublicKey> decodePublicKey(std::string_view text)
{
    // 32 bytes are 43 characters without padding; the two bits left in the last character are ignored, as the
    // server's own decoder does.
    if (text.size() != 43)
        return std::nullopt;
    PublicKey key{};
    std::uint32_t bits = 0;
    int count = 0;
    std::size_t out = 0;
    for (char c : text) {
        int value = base64UrlValue(c);
        if (value < 0)
            return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            key[out++] = static_cast<std::uint8_t>(bits >> count);
        }
    }
    return key;
}

std::optional<ShortId> decodeShortId(std::string_view text)
{
    if (text.size() > 2 * kShortIdSize || text.size() % 2 != 0)
        return std::nullopt;
    ShortId id{};
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int high = hexValue(text[i]);
        int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        id[i / 2] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return id;
}

AuthKey::AuthKey(std::span<const std::uint8_t, 32> sharedSecret, std::span<const std::uint8_t, 32> random)
{
    static constexpr std::string_view kInfo = "REALITY";
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    std::size_t length = m_key.size();
    bool ok = ctx && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256()) == 1 &&
              EVP_PKEY_CTX_set1_hkdf_salt(ctx, random.data(), 20) == 1 &&
              EVP_PKEY_CTX_set1_hkdf_key(ctx, sharedSecret.data(), static_cast<int>(sharedSecret.size())) == 1 &&
              EVP_PKEY_CTX_add1_hkdf_info(ctx, reinterpret_cast<const unsigned char*>(kInfo.data()),
                                          static_cast<int>(kInfo.size())) == 1 &&
              EVP_PKEY_derive(ctx, m_key.data(), &length) == 1 && length == m_key.size();
    EVP_PKEY_CTX_free(ctx);
    if (!ok)
        throw std::runtime_error("HKDF failed");
}

AuthKey::~AuthKey()
{
    OPENSSL_cleanse(m_key.data(), m_key.size());
}

bool AuthKey::sealSessionId(std::span<std::uint8_t> clientHello, const ShortId& shortId, std::uint32_t unixTime,
                            const std::array<std::uint8_t, 3>& version) const
{
    if (!isClientHello(clientHello))
        return false;
    std::array<std::uint8_t, 16> plain{};
    std::copy(version.begin(), version.end(), plain.begin());
    plain[4] = static_cast<std::uint8_t>(unixTime >> 24);
    plain[5] = static_cast<std::uint8_t>(unixTime >> 16);
    plain[6] = static_cast<std::uint8_t>(unixTime >> 8);
    plain[7] = static_cast<std::uint8_t>(unixTime);
    std::copy(shortId.begin(), shortId.end(), plain.begin() + 8);

    std::uint8_t* sessionId = clientHello.data() + kSessionIdOffset;
    std::fill_n(sessionId, 32, std::uint8_t{0});
    std::array<std::uint8_t, 32> sealed{};
    AeadCipher cipher(AeadCipher::Kind::Aes256Gcm, m_key, true);
    bool ok =
        cipher.seal(clientHello.subspan(kRandomOffset + 20, AeadCipher::kNonceSize), clientHello, plain, sealed.data());
    OPENSSL_cleanse(plain.data(), plain.size());
    if (!ok)
        throw std::runtime_error("AES-GCM failed");
    std::copy(sealed.begin(), sealed.end(), sessionId);
    return true;
}

std::optional<PublicKey> AuthKey::temporaryCertificateKey(std::span<const std::uint8_t> certificate) const
{
    auto parsed = readEd25519Certificate(certificate);
    if (!parsed)
        return std::nullopt;
    std::array<std::uint8_t, 64> expected{};
    std::size_t length = 0;
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA512", nullptr, m_key.data(), m_key.size(), parsed->publicKey.data(),
                   parsed->publicKey.size(), expected.data(), expected.size(), &length) ||
        length != expected.size())
        throw std::runtime_error("HMAC failed");
    if (CRYPTO_memcmp(expected.data(), parsed->signature.data(), expected.size()) != 0)
        return std::nullopt;
    PublicKey key{};
    std::copy(parsed->publicKey.begin(), parsed->publicKey.end(), key.begin());
    return key;
}

std::optional<AuthKey> sealClientHello(std::span<std::uint8_t> clientHello,
                                       std::span<const std::uint8_t, 32> sharedSecret, const ShortId& shortId,
                                       std::uint32_t unixTime)
{
    if (!isClientHello(clientHello))
        return std::nullopt;
    AuthKey key(sharedSecret, clientHello.subspan<kRandomOffset, 32>());
    key.sealSessionId(clientHello, shortId, unixTime);
    return key;
}

} // namespace kelmora::engine::reality
