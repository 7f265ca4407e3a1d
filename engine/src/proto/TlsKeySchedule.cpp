#include "proto/TlsKeySchedule.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstring>

namespace kelmora::engine::tls13 {

namespace {

constexpr std::string_view kLabelPrefix = "tls13 ";

std::vector<std::uint8_t> emptyHash(const evp_md_st* hash)
{
    std::vector<std::uint8_t> out(static_cast<std::size_t>(EVP_MD_get_size(hash)));
    unsigned int size = 0;
    EVP_Digest(nullptr, 0, out.data(), &size, hash, nullptr);
    return out;
}

} // namespace

Secret& Secret::operator=(const Secret& other)
{
    if (this != &other) {
        wipe();
        m_bytes = other.m_bytes;
    }
    return *this;
}

Secret::Secret(Secret&& other) noexcept : m_bytes(std::move(other.m_bytes))
{
    other.m_bytes.clear();
}

Secret& Secret::operator=(Secret&& other) noexcept
{
    if (this != &other) {
        wipe();
        m_bytes = std::move(other.m_bytes);
        other.m_bytes.clear();
    }
    return *this;
}

void Secret::wipe()
{
    if (!m_bytes.empty())
        OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
    m_bytes.clear();
}

Secret hkdfExtract(const evp_md_st* hash, std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm)
{
    Secret out(static_cast<std::size_t>(EVP_MD_get_size(hash)));
    std::array<std::uint8_t, kMaxHashSize> zeros{};
    // An absent salt is a string of HashLen zeros (RFC 5869 2.2).
    if (salt.empty())
        salt = std::span<const std::uint8_t>(zeros.data(), out.size());
    unsigned int size = 0;
    if (HMAC(hash, salt.data(), static_cast<int>(salt.size()), ikm.data(), ikm.size(), out.bytes().data(), &size) ==
        nullptr)
        return {};
    return out;
}

bool hkdfExpandLabel(const evp_md_st* hash, std::span<const std::uint8_t> secret, std::string_view label,
                     std::span<const std::uint8_t> context, std::span<std::uint8_t> out)
{
    std::size_t labelSize = kLabelPrefix.size() + label.size();
    auto hashSize = static_cast<std::size_t>(EVP_MD_get_size(hash));
    if (out.size() > 255 * hashSize || out.size() > 0xffff || labelSize > 255 || context.size() > 255)
        return false;
    std::vector<std::uint8_t> info;
    info.reserve(4 + labelSize + context.size());
    info.push_back(static_cast<std::uint8_t>(out.size() >> 8));
    info.push_back(static_cast<std::uint8_t>(out.size()));
    info.push_back(static_cast<std::uint8_t>(labelSize));
    info.insert(info.end(), kLabelPrefix.begin(), kLabelPrefix.end());
    info.insert(info.end(), label.begin(), label.end());
    info.push_back(static_cast<std::uint8_t>(context.size()));
    info.insert(info.end(), context.begin(), context.end());

    // HKDF-Expand (RFC 5869 2.3): T(i) = HMAC(PRK, T(i-1) | info | i).
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
    bool ok = ctx != nullptr;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", const_cast<char*>(EVP_MD_get0_name(hash)), 0),
                           OSSL_PARAM_construct_end()};
    std::array<std::uint8_t, kMaxHashSize> block{};
    std::size_t done = 0;
    for (std::uint8_t counter = 1; ok && done < out.size(); ++counter) {
        std::size_t produced = 0;
        ok = EVP_MAC_init(ctx, secret.data(), secret.size(), params) == 1 &&
             (done == 0 || EVP_MAC_update(ctx, block.data(), hashSize) == 1) &&
             EVP_MAC_update(ctx, info.data(), info.size()) == 1 && EVP_MAC_update(ctx, &counter, 1) == 1 &&
             EVP_MAC_final(ctx, block.data(), &produced, block.size()) == 1;
        std::size_t piece = std::min(hashSize, out.size() - done);
        if (ok)
            std::memcpy(out.data() + done, block.data(), piece);
        done += piece;
    }
    OPENSSL_cleanse(block.data(), block.size());
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    return ok;
}

Secret expandLabel(const evp_md_st* hash, std::span<const std::uint8_t> secret, std::string_view label,
                   std::span<const std::uint8_t> context, std::size_t length)
{
    Secret out(length);
    if (!hkdfExpandLabel(hash, secret, label, context, out.bytes()))
        return {};
    return out;
}

Transcript::~Transcript()
{
    EVP_MD_CTX_free(m_ctx);
}

void Transcript::add(std::span<const std::uint8_t> message)
{
    if (m_ctx == nullptr)
        m_pending.insert(m_pending.end(), message.begin(), message.end());
    else
        EVP_DigestUpdate(m_ctx, message.data(), message.size());
}

bool Transcript::begin(const evp_md_st* hash)
{
    m_hash = hash;
    EVP_MD_CTX_free(m_ctx);
    m_ctx = EVP_MD_CTX_new();
    if (m_ctx == nullptr || EVP_DigestInit_ex(m_ctx, hash, nullptr) != 1)
        return false;
    bool ok = EVP_DigestUpdate(m_ctx, m_pending.data(), m_pending.size()) == 1;
    m_pending.clear();
    return ok;
}

bool Transcript::replaceWithMessageHash()
{
    std::vector<std::uint8_t> hash = current();
    if (hash.empty() || EVP_DigestInit_ex(m_ctx, m_hash, nullptr) != 1)
        return false;
    const std::uint8_t header[4] = {254, 0, 0, static_cast<std::uint8_t>(hash.size())};
    return EVP_DigestUpdate(m_ctx, header, sizeof header) == 1 &&
           EVP_DigestUpdate(m_ctx, hash.data(), hash.size()) == 1;
}

std::vector<std::uint8_t> Transcript::current() const
{
    if (m_ctx == nullptr)
        return {};
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    std::vector<std::uint8_t> out(static_cast<std::size_t>(EVP_MD_get_size(m_hash)));
    unsigned int size = 0;
    if (copy == nullptr || EVP_MD_CTX_copy_ex(copy, m_ctx) != 1 || EVP_DigestFinal_ex(copy, out.data(), &size) != 1)
        out.clear();
    EVP_MD_CTX_free(copy);
    return out;
}

std::vector<std::uint8_t> Transcript::currentWith(std::span<const std::uint8_t> more) const
{
    if (m_ctx == nullptr)
        return {};
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    std::vector<std::uint8_t> out(static_cast<std::size_t>(EVP_MD_get_size(m_hash)));
    unsigned int size = 0;
    if (copy == nullptr || EVP_MD_CTX_copy_ex(copy, m_ctx) != 1 ||
        EVP_DigestUpdate(copy, more.data(), more.size()) != 1 || EVP_DigestFinal_ex(copy, out.data(), &size) != 1)
        out.clear();
    EVP_MD_CTX_free(copy);
    return out;
}

std::vector<std::uint8_t> pskBinder(const CipherSuite& suite, std::span<const std::uint8_t> psk,
                                    std::span<const std::uint8_t> truncatedHelloHash)
{
    const evp_md_st* hash = suite.hash();
    Secret early = hkdfExtract(hash, {}, psk);
    Secret binderKey = expandLabel(hash, early.bytes(), "res binder", emptyHash(hash), suite.hashSize);
    Secret key = expandLabel(hash, binderKey.bytes(), "finished", {}, suite.hashSize);
    std::vector<std::uint8_t> out(suite.hashSize);
    unsigned int size = 0;
    if (key.empty() || HMAC(hash, key.bytes().data(), static_cast<int>(key.size()), truncatedHelloHash.data(),
                            truncatedHelloHash.size(), out.data(), &size) == nullptr)
        return {};
    return out;
}

Secret KeySchedule::resumptionSecret(std::span<const std::uint8_t> clientFinishedHash) const
{
    return expandLabel(m_suite.hash(), m_master.bytes(), "res master", clientFinishedHash, m_suite.hashSize);
}

bool KeySchedule::deriveHandshake(std::span<const std::uint8_t> sharedSecret, std::span<const std::uint8_t> helloHash,
                                  std::span<const std::uint8_t> psk)
{
    const evp_md_st* hash = m_suite.hash();
    std::vector<std::uint8_t> zeros(m_suite.hashSize, 0);
    Secret early = hkdfExtract(hash, {}, psk.empty() ? std::span<const std::uint8_t>(zeros) : psk);
    Secret derived = expandLabel(hash, early.bytes(), "derived", emptyHash(hash), m_suite.hashSize);
    if (derived.empty())
        return false;
    m_handshake = hkdfExtract(hash, derived.bytes(), sharedSecret);
    m_clientHandshake = expandLabel(hash, m_handshake.bytes(), "c hs traffic", helloHash, m_suite.hashSize);
    m_serverHandshake = expandLabel(hash, m_handshake.bytes(), "s hs traffic", helloHash, m_suite.hashSize);
    return !m_handshake.empty() && !m_clientHandshake.empty() && !m_serverHandshake.empty();
}

bool KeySchedule::deriveApplication(std::span<const std::uint8_t> serverFinishedHash)
{
    const evp_md_st* hash = m_suite.hash();
    Secret derived = expandLabel(hash, m_handshake.bytes(), "derived", emptyHash(hash), m_suite.hashSize);
    std::vector<std::uint8_t> zeros(m_suite.hashSize, 0);
    if (derived.empty())
        return false;
    m_master = hkdfExtract(hash, derived.bytes(), zeros);
    m_clientApplication = expandLabel(hash, m_master.bytes(), "c ap traffic", serverFinishedHash, m_suite.hashSize);
    m_serverApplication = expandLabel(hash, m_master.bytes(), "s ap traffic", serverFinishedHash, m_suite.hashSize);
    return !m_master.empty() && !m_clientApplication.empty() && !m_serverApplication.empty();
}

std::vector<std::uint8_t> KeySchedule::finished(const Secret& baseKey,
                                                std::span<const std::uint8_t> transcriptHash) const
{
    Secret key = expandLabel(m_suite.hash(), baseKey.bytes(), "finished", {}, m_suite.hashSize);
    std::vector<std::uint8_t> out(m_suite.hashSize);
    unsigned int size = 0;
    if (key.empty() || HMAC(m_suite.hash(), key.bytes().data(), static_cast<int>(key.size()), transcriptHash.data(),
                            transcriptHash.size(), out.data(), &size) == nullptr)
        return {};
    return out;
}

Secret KeySchedule::nextTrafficSecret(const Secret& current) const
{
    return expandLabel(m_suite.hash(), current.bytes(), "traffic upd", {}, m_suite.hashSize);
}

void KeySchedule::forgetHandshake()
{
    m_handshake.wipe();
    m_master.wipe();
    m_clientHandshake.wipe();
    m_serverHandshake.wipe();
}

} // namespace kelmora::engine::tls13
