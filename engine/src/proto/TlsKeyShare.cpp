#include "proto/TlsKeyShare.h"

#include "proto/MlKem768.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace kelmora::engine {

namespace {

constexpr std::uint16_t kSecp256r1 = 0x0017;
constexpr std::uint16_t kSecp384r1 = 0x0018;
constexpr std::uint16_t kX25519 = 0x001d;
constexpr std::uint16_t kX25519MlKem768 = 0x11ec;
constexpr std::size_t kX25519Size = 32;

const char* curveName(std::uint16_t group)
{
    switch (group) {
    case kSecp256r1:
        return "P-256";
    case kSecp384r1:
        return "P-384";
    default:
        return nullptr;
    }
}

// The uncompressed point 04 || X || Y, the only form TLS 1.3 allows.
std::size_t pointSize(std::uint16_t group)
{
    return group == kSecp256r1 ? 65 : 97;
}

std::vector<std::uint8_t> x25519Public(EVP_PKEY* key)
{
    std::vector<std::uint8_t> out(kX25519Size);
    std::size_t size = out.size();
    if (EVP_PKEY_get_raw_public_key(key, out.data(), &size) != 1 || size != kX25519Size)
        out.clear();
    return out;
}

std::vector<std::uint8_t> ecPublic(EVP_PKEY* key)
{
    std::size_t size = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0, &size) != 1)
        return {};
    std::vector<std::uint8_t> out(size);
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, out.data(), out.size(), &size) != 1)
        return {};
    out.resize(size);
    return out;
}

EVP_PKEY* ecPeer(const char* curve, std::span<const std::uint8_t> point)
{
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(curve), 0),
                           OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                                             const_cast<std::uint8_t*>(point.data()), point.size()),
                           OSSL_PARAM_construct_end()};
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* peer = nullptr;
    if (ctx && EVP_PKEY_fromdata_init(ctx) == 1 && EVP_PKEY_fromdata(ctx, &peer, EVP_PKEY_PUBLIC_KEY, params) != 1)
        peer = nullptr;
    EVP_PKEY_CTX_free(ctx);
    return peer;
}

// ECDH or X25519 with the peer checked first (on the curve; OpenSSL's X25519 refuses an all-zero result).
bool derive(EVP_PKEY* own, EVP_PKEY* peer, std::span<std::uint8_t> out)
{
    if (!peer)
        return false;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr);
    std::size_t size = out.size();
    bool ok = ctx && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer_ex(ctx, peer, 1) == 1 &&
              EVP_PKEY_derive(ctx, out.data(), &size) == 1 && size == out.size();
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(peer);
    if (!ok)
        OPENSSL_cleanse(out.data(), out.size());
    return ok;
}

bool x25519Derive(EVP_PKEY* own, std::span<const std::uint8_t> peerPublic, std::span<std::uint8_t> out)
{
    return derive(own, EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublic.data(), peerPublic.size()),
                  out);
}

} // namespace

TlsKeyShare::TlsKeyShare(std::uint16_t group, EVP_PKEY* key) : m_group(group), m_key(key) {}

TlsKeyShare::~TlsKeyShare()
{
    // OpenSSL clears the private key of X25519 and EC keys as it frees them.
    EVP_PKEY_free(m_key);
}

std::unique_ptr<TlsKeyShare> TlsKeyShare::generate(std::uint16_t group)
{
    std::unique_ptr<TlsKeyShare> share;
    if (group == kX25519 || group == kX25519MlKem768) {
        EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
        if (!key)
            return nullptr;
        share.reset(new TlsKeyShare(kX25519, key));
        share->m_publicShare = x25519Public(key);
        if (group == kX25519MlKem768)
            return generateWithX25519From(*share);
    } else if (const char* curve = curveName(group)) {
        EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve);
        if (!key)
            return nullptr;
        share.reset(new TlsKeyShare(group, key));
        share->m_publicShare = ecPublic(key);
        if (share->m_publicShare.size() != pointSize(group))
            return nullptr;
    } else {
        return nullptr;
    }
    if (share->m_publicShare.empty())
        return nullptr;
    return share;
}

std::unique_ptr<TlsKeyShare> TlsKeyShare::generateWithX25519From(const TlsKeyShare& x25519Source)
{
    if (x25519Source.m_group != kX25519 && x25519Source.m_group != kX25519MlKem768)
        return nullptr;
    if (EVP_PKEY_up_ref(x25519Source.m_key) != 1)
        return nullptr;
    std::unique_ptr<TlsKeyShare> share(new TlsKeyShare(kX25519MlKem768, x25519Source.m_key));
    share->m_mlkem = std::make_unique<mlkem768::KeyPair>();
    try {
        mlkem768::keyGen(*share->m_mlkem);
    } catch (const std::runtime_error&) {
        return nullptr; // no random bytes, or no SHA-3
    }
    const auto& encapsulationKey = share->m_mlkem->encapsulationKey;
    std::vector<std::uint8_t> x25519 = x25519Public(share->m_key);
    if (x25519.empty())
        return nullptr;
    share->m_publicShare.assign(encapsulationKey.begin(), encapsulationKey.end());
    share->m_publicShare.insert(share->m_publicShare.end(), x25519.begin(), x25519.end());
    return share;
}

bool TlsKeyShare::sharedSecret(std::span<const std::uint8_t> serverShare, std::vector<std::uint8_t>& out) const
{
    out.clear();
    bool ok = false;
    if (m_group == kX25519 && serverShare.size() == kX25519Size) {
        out.resize(kX25519Size);
        ok = x25519Derive(m_key, serverShare, out);
    } else if (const char* curve = curveName(m_group);
               curve && serverShare.size() == pointSize(m_group) && serverShare[0] == 0x04) {
        out.resize(pointSize(m_group) / 2);
        ok = derive(m_key, ecPeer(curve, serverShare), out);
    } else if (m_group == kX25519MlKem768 && serverShare.size() == mlkem768::kCiphertextSize + kX25519Size) {
        out.resize(mlkem768::kSharedSecretSize + kX25519Size);
        auto secret = std::span(out);
        mlkem768::decapsulate(m_mlkem->decapsulationKey, serverShare.first<mlkem768::kCiphertextSize>(),
                              secret.first<mlkem768::kSharedSecretSize>());
        ok = x25519Derive(m_key, serverShare.subspan(mlkem768::kCiphertextSize),
                          secret.subspan(mlkem768::kSharedSecretSize));
    }
    if (!ok) {
        OPENSSL_cleanse(out.data(), out.size());
        out.clear();
        // A refused share is the caller's error to report: leave nothing on OpenSSL's queue for a later TLS call.
        ERR_clear_error();
    }
    return ok;
}

bool TlsKeyShare::x25519Agree(std::span<const std::uint8_t, 32> peerPublic, std::array<std::uint8_t, 32>& out) const
{
    if (m_group != kX25519 && m_group != kX25519MlKem768)
        return false;
    bool ok = x25519Derive(m_key, peerPublic, out);
    if (!ok)
        ERR_clear_error();
    return ok;
}

} // namespace kelmora::engine
