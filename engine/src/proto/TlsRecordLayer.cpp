#include "proto/TlsRecordLayer.h"

#include "proto/TlsKeySchedule.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <limits>

namespace kelmora::engine::tls13 {

namespace {

constexpr std::uint8_t kLegacyVersion[2] = {0x03, 0x03};

const CipherSuite kSuites[] = {
    {0x1301, 16, 32, &EVP_sha256, &EVP_aes_128_gcm},
    {0x1302, 32, 48, &EVP_sha384, &EVP_aes_256_gcm},
    {0x1303, 32, 32, &EVP_sha256, &EVP_chacha20_poly1305},
};

void appendHeader(std::uint8_t type, std::size_t length, std::vector<std::uint8_t>& out)
{
    out.push_back(type);
    out.insert(out.end(), std::begin(kLegacyVersion), std::end(kLegacyVersion));
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length));
}

} // namespace

const CipherSuite* findCipherSuite(std::uint16_t id)
{
    for (const CipherSuite& suite : kSuites) {
        if (suite.id == id)
            return &suite;
    }
    return nullptr;
}

FrameStatus frameRecord(std::span<const std::uint8_t> data, RecordView& record)
{
    if (data.size() < kRecordHeaderSize)
        return FrameStatus::NeedMore;
    std::size_t length = (std::size_t{data[3]} << 8) | data[4];
    if (length > kMaxCiphertext)
        return FrameStatus::Overflow;
    if (data.size() < kRecordHeaderSize + length)
        return FrameStatus::NeedMore;
    record.type = data[0];
    record.header = data.first(kRecordHeaderSize);
    record.body = data.subspan(kRecordHeaderSize, length);
    return FrameStatus::Done;
}

void appendPlainRecord(ContentType type, std::span<const std::uint8_t> content, std::vector<std::uint8_t>& out)
{
    do {
        std::size_t piece = std::min(content.size(), kMaxPlaintext);
        appendHeader(static_cast<std::uint8_t>(type), piece, out);
        out.insert(out.end(), content.begin(), content.begin() + static_cast<std::ptrdiff_t>(piece));
        content = content.subspan(piece);
    } while (!content.empty());
}

RecordProtection::~RecordProtection()
{
    clear();
}

void RecordProtection::clear()
{
    // Freeing the context wipes the expanded key schedule it holds.
    EVP_CIPHER_CTX_free(m_ctx);
    m_ctx = nullptr;
    OPENSSL_cleanse(m_iv.data(), m_iv.size());
    m_sequence = 0;
}

bool RecordProtection::setSecret(const CipherSuite& suite, std::span<const std::uint8_t> secret)
{
    clear();
    Secret key = expandLabel(suite.hash(), secret, "key", {}, suite.keySize);
    if (key.empty() || !hkdfExpandLabel(suite.hash(), secret, "iv", {}, m_iv))
        return false;
    m_ctx = EVP_CIPHER_CTX_new();
    if (m_ctx == nullptr)
        return false;
    // The direction is fixed per record by EVP_CipherInit_ex; the key is set once here.
    if (EVP_CipherInit_ex(m_ctx, suite.cipher(), nullptr, nullptr, nullptr, 1) != 1 ||
        EVP_CIPHER_CTX_ctrl(m_ctx, EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(kAeadIvSize), nullptr) != 1 ||
        EVP_CipherInit_ex(m_ctx, nullptr, nullptr, key.bytes().data(), nullptr, -1) != 1) {
        clear();
        return false;
    }
    return true;
}

void RecordProtection::nonce(std::array<std::uint8_t, kAeadIvSize>& out) const
{
    out = m_iv;
    for (int i = 0; i < 8; ++i)
        out[kAeadIvSize - 1 - static_cast<std::size_t>(i)] ^= static_cast<std::uint8_t>(m_sequence >> (8 * i));
}

bool RecordProtection::seal(ContentType type, std::span<const std::uint8_t> content, std::size_t padding,
                            std::vector<std::uint8_t>& out)
{
    if (m_ctx == nullptr || content.size() + padding > kMaxPlaintext ||
        m_sequence == std::numeric_limits<std::uint64_t>::max())
        return false;
    std::size_t innerSize = content.size() + 1 + padding;
    std::size_t start = out.size();
    appendHeader(static_cast<std::uint8_t>(ContentType::ApplicationData), innerSize + kAeadTagSize, out);
    out.resize(start + kRecordHeaderSize + innerSize + kAeadTagSize);
    std::uint8_t* header = out.data() + start;
    std::uint8_t* body = header + kRecordHeaderSize;
    std::copy(content.begin(), content.end(), body);
    body[content.size()] = static_cast<std::uint8_t>(type);
    std::fill(body + content.size() + 1, body + innerSize, std::uint8_t{0});

    std::array<std::uint8_t, kAeadIvSize> iv;
    nonce(iv);
    int produced = 0;
    bool ok = EVP_CipherInit_ex(m_ctx, nullptr, nullptr, nullptr, iv.data(), 1) == 1 &&
              EVP_CipherUpdate(m_ctx, nullptr, &produced, header, static_cast<int>(kRecordHeaderSize)) == 1 &&
              EVP_CipherUpdate(m_ctx, body, &produced, body, static_cast<int>(innerSize)) == 1 &&
              EVP_CipherFinal_ex(m_ctx, body + produced, &produced) == 1 &&
              EVP_CIPHER_CTX_ctrl(m_ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kAeadTagSize), body + innerSize) == 1;
    if (!ok) {
        out.resize(start);
        return false;
    }
    ++m_sequence;
    return true;
}

RecordProtection::OpenError RecordProtection::open(const RecordView& record, std::uint8_t* plain, ContentType& type,
                                                   std::size_t& length)
{
    if (m_sequence == std::numeric_limits<std::uint64_t>::max())
        return OpenError::SequenceExhausted;
    if (record.body.size() < kAeadTagSize + 1)
        return OpenError::BadMac;
    std::size_t cipherSize = record.body.size() - kAeadTagSize;
    std::array<std::uint8_t, kAeadIvSize> iv;
    nonce(iv);
    // EVP takes a non-const tag pointer for the expected value; it only reads it.
    auto* tag = const_cast<std::uint8_t*>(record.body.data() + cipherSize);
    int produced = 0;
    bool ok = m_ctx != nullptr && EVP_CipherInit_ex(m_ctx, nullptr, nullptr, nullptr, iv.data(), 0) == 1 &&
              EVP_CipherUpdate(m_ctx, nullptr, &produced, record.header.data(),
                               static_cast<int>(record.header.size())) == 1 &&
              EVP_CipherUpdate(m_ctx, plain, &produced, record.body.data(), static_cast<int>(cipherSize)) == 1 &&
              EVP_CIPHER_CTX_ctrl(m_ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kAeadTagSize), tag) == 1 &&
              EVP_CipherFinal_ex(m_ctx, plain + produced, &produced) == 1;
    if (!ok) {
        OPENSSL_cleanse(plain, cipherSize);
        return OpenError::BadMac;
    }
    ++m_sequence;
    // The content type is the last byte that is not zero.
    std::size_t end = cipherSize;
    while (end > 0 && plain[end - 1] == 0)
        --end;
    if (end == 0)
        return OpenError::NoContentType;
    type = static_cast<ContentType>(plain[end - 1]);
    length = end - 1;
    if (length > kMaxPlaintext)
        return OpenError::Overflow;
    return OpenError::None;
}

} // namespace kelmora::engine::tls13
