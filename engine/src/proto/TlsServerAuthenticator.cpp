#include "proto/TlsServerAuthenticator.h"

#include <boost/asio/ip/address.hpp>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

namespace kelmora::engine::tls13 {

namespace {

struct SchemeInfo {
    std::uint16_t scheme;
    const EVP_MD* (*hash)(); // null for Ed25519
    int keyType;
    int curve; // NID of the ECDSA curve, else 0
};

const SchemeInfo kSchemes[] = {
    {0x0403, &EVP_sha256, EVP_PKEY_EC, NID_X9_62_prime256v1},
    {0x0503, &EVP_sha384, EVP_PKEY_EC, NID_secp384r1},
    {0x0603, &EVP_sha512, EVP_PKEY_EC, NID_secp521r1},
    {0x0804, &EVP_sha256, EVP_PKEY_RSA, 0},
    {0x0805, &EVP_sha384, EVP_PKEY_RSA, 0},
    {0x0806, &EVP_sha512, EVP_PKEY_RSA, 0},
    {0x0807, nullptr, EVP_PKEY_ED25519, 0},
    {0x0809, &EVP_sha256, EVP_PKEY_RSA_PSS, 0},
    {0x080a, &EVP_sha384, EVP_PKEY_RSA_PSS, 0},
    {0x080b, &EVP_sha512, EVP_PKEY_RSA_PSS, 0},
};

const SchemeInfo* findScheme(std::uint16_t scheme)
{
    for (const SchemeInfo& info : kSchemes) {
        if (info.scheme == scheme)
            return &info;
    }
    return nullptr;
}

int curveOf(EVP_PKEY* key)
{
    char name[64] = {};
    std::size_t length = 0;
    if (EVP_PKEY_get_group_name(key, name, sizeof name, &length) != 1)
        return 0;
    return OBJ_sn2nid(name) != NID_undef ? OBJ_sn2nid(name) : EC_curve_nist2nid(name);
}

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr parseCertificate(const std::vector<std::uint8_t>& der)
{
    const unsigned char* cursor = der.data();
    X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    if (certificate && cursor != der.data() + der.size())
        certificate.reset();
    return certificate;
}

} // namespace

bool isVerifiableScheme(std::uint16_t scheme)
{
    return findScheme(scheme) != nullptr;
}

bool verifySignature(EVP_PKEY* key, std::uint16_t scheme, std::span<const std::uint8_t> signature,
                     std::span<const std::uint8_t> content)
{
    const SchemeInfo* info = findScheme(scheme);
    if (info == nullptr || key == nullptr || EVP_PKEY_get_base_id(key) != info->keyType)
        return false;
    if (info->curve != 0 && curveOf(key) != info->curve)
        return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* keyCtx = nullptr;
    bool ok = ctx != nullptr &&
              EVP_DigestVerifyInit(ctx, &keyCtx, info->hash != nullptr ? info->hash() : nullptr, nullptr, key) == 1;
    if (ok && (info->keyType == EVP_PKEY_RSA || info->keyType == EVP_PKEY_RSA_PSS)) {
        ok = EVP_PKEY_CTX_set_rsa_padding(keyCtx, RSA_PKCS1_PSS_PADDING) == 1 &&
             EVP_PKEY_CTX_set_rsa_pss_saltlen(keyCtx, RSA_PSS_SALTLEN_DIGEST) == 1 &&
             EVP_PKEY_CTX_set_rsa_mgf1_md(keyCtx, info->hash()) == 1;
    }
    ok = ok && EVP_DigestVerify(ctx, signature.data(), signature.size(), content.data(), content.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

X509Authenticator::X509Authenticator(X509_STORE* store, std::string name) : m_store(store), m_name(std::move(name))
{
    if (m_store != nullptr)
        X509_STORE_up_ref(m_store);
}

X509Authenticator::~X509Authenticator()
{
    X509_STORE_free(m_store);
    EVP_PKEY_free(m_leafKey);
}

bool X509Authenticator::checkChain(const std::vector<std::vector<std::uint8_t>>& chain, TlsFailure& failure)
{
    std::vector<X509Ptr> parsed;
    for (const auto& der : chain) {
        parsed.push_back(parseCertificate(der));
        if (!parsed.back()) {
            failure = {alert::kBadCertificate, "tls: the server sent a certificate that does not parse"};
            return false;
        }
    }
    if (parsed.empty()) {
        failure = {alert::kDecodeError, "tls: the server sent no certificate"};
        return false;
    }
    EVP_PKEY_free(m_leafKey);
    m_leafKey = X509_get_pubkey(parsed.front().get());
    if (m_leafKey == nullptr) {
        failure = {alert::kUnsupportedCertificate, "tls: the server's certificate has an unusable key"};
        return false;
    }
    if (m_store == nullptr)
        return true;

    STACK_OF(X509)* untrusted = sk_X509_new_null();
    for (std::size_t i = 1; i < parsed.size(); ++i)
        sk_X509_push(untrusted, parsed[i].get());
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    bool ok = ctx != nullptr && untrusted != nullptr &&
              X509_STORE_CTX_init(ctx, m_store, parsed.front().get(), untrusted) == 1;
    if (ok) {
        // The checks OpenSSL's own client makes of a server: the "ssl_server" purpose, and the name or address.
        X509_STORE_CTX_set_default(ctx, "ssl_server");
        X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
        boost::system::error_code parseError;
        boost::asio::ip::make_address(m_name, parseError);
        if (!parseError)
            X509_VERIFY_PARAM_set1_ip_asc(param, m_name.c_str());
        else
            X509_VERIFY_PARAM_set1_host(param, m_name.c_str(), m_name.size());
        ok = X509_verify_cert(ctx) == 1;
        if (!ok) {
            int error = X509_STORE_CTX_get_error(ctx);
            int sent = error == X509_V_ERR_CERT_HAS_EXPIRED ? alert::kCertificateExpired
                       : error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY ||
                               error == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT ||
                               error == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN
                           ? alert::kUnknownCa
                           : alert::kBadCertificate;
            failure = {sent,
                       std::string("tls: certificate verify failed (") + X509_verify_cert_error_string(error) + ")"};
        }
    } else {
        failure = {alert::kInternalError, "tls: the certificate check could not start"};
    }
    X509_STORE_CTX_free(ctx);
    sk_X509_free(untrusted);
    return ok;
}

bool X509Authenticator::checkSignature(std::uint16_t scheme, std::span<const std::uint8_t> signature,
                                       std::span<const std::uint8_t> content, TlsFailure& failure)
{
    if (!verifySignature(m_leafKey, scheme, signature, content)) {
        failure = {alert::kDecryptError, "tls: the server's CertificateVerify signature does not check out"};
        return false;
    }
    return true;
}

} // namespace kelmora::engine::tls13
