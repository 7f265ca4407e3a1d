#include "proto/VmessBodyCodec.h"

#include "proto/VmessRequest.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

namespace kelmora::engine {

namespace {

std::vector<std::uint8_t> chachaKey(const std::array<std::uint8_t, 16>& key)
{
    std::vector<std::uint8_t> out(32);
    unsigned length = 0;
    EVP_Digest(key.data(), key.size(), out.data(), &length, EVP_md5(), nullptr);
    EVP_Digest(out.data(), 16, out.data() + 16, &length, EVP_md5(), nullptr);
    return out;
}

} // namespace

VmessBodyCodec::VmessBodyCodec(std::uint8_t security, std::uint8_t options, const std::array<std::uint8_t, 16>& key,
                               const std::array<std::uint8_t, 16>& iv, bool encrypt)
    : m_chunked(options & VmessRequest::ChunkStream), m_masking(options & VmessRequest::ChunkMasking),
      m_padding(options & VmessRequest::GlobalPadding), m_iv(iv)
{
    if (security == VmessRequest::Aes128Gcm)
        m_cipher = std::make_unique<AeadCipher>(AeadCipher::Kind::Aes128Gcm, key, encrypt);
    else if (security == VmessRequest::Chacha20Poly1305)
        m_cipher = std::make_unique<AeadCipher>(AeadCipher::Kind::Chacha20Poly1305, chachaKey(key), encrypt);
    if (m_masking || m_padding)
        m_shake.emplace(iv);
    std::memcpy(m_nonce.data() + 2, m_iv.data() + 2, 10);
}

void VmessBodyCodec::nextNonce()
{
    m_nonce[0] = static_cast<std::uint8_t>(m_counter >> 8);
    m_nonce[1] = static_cast<std::uint8_t>(m_counter & 0xff);
    ++m_counter;
}

void VmessBodyCodec::encode(std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& out)
{
    if (!m_chunked) {
        out.insert(out.end(), plaintext.begin(), plaintext.end());
        return;
    }
    do {
        std::size_t size = std::min(plaintext.size(), kMaxPayload);
        std::size_t padding = m_padding ? m_shake->next16() % 64 : 0;
        std::size_t field = size + overhead() + padding;
        if (m_masking)
            field ^= m_shake->next16();
        std::size_t start = out.size();
        out.resize(start + 2 + size + overhead() + padding);
        out[start] = static_cast<std::uint8_t>(field >> 8);
        out[start + 1] = static_cast<std::uint8_t>(field & 0xff);
        if (m_cipher) {
            nextNonce();
            m_cipher->seal(m_nonce, {}, plaintext.first(size), out.data() + start + 2);
        } else {
            std::memcpy(out.data() + start + 2, plaintext.data(), size);
        }
        if (padding)
            RAND_bytes(out.data() + start + 2 + size + overhead(), static_cast<int>(padding));
        plaintext = plaintext.subspan(size);
    } while (!plaintext.empty());
}

void VmessBodyCodec::encodeEnd(std::vector<std::uint8_t>& out)
{
    if (m_chunked)
        encode({}, out);
}

bool VmessBodyCodec::decode(std::span<const std::uint8_t> input, std::size_t& consumed, std::vector<std::uint8_t>& out,
                            bool& ended, std::string& error)
{
    return decodeAppending(input, consumed, out, ended, nullptr, error);
}

bool VmessBodyCodec::decode(std::span<const std::uint8_t> input, std::size_t& consumed, std::span<std::uint8_t> out,
                            std::size_t& produced, bool& ended, std::string& error)
{
    return decodeChunks(input, consumed, out, produced, ended, nullptr, error);
}

bool VmessBodyCodec::decodeChunk(std::span<const std::uint8_t> input, std::size_t& consumed,
                                 std::vector<std::uint8_t>& out, bool& ended, bool& chunkDone, std::string& error)
{
    chunkDone = false;
    return decodeAppending(input, consumed, out, ended, &chunkDone, error);
}

bool VmessBodyCodec::decodeAppending(std::span<const std::uint8_t> input, std::size_t& consumed,
                                     std::vector<std::uint8_t>& out, bool& ended, bool* chunkDone, std::string& error)
{
    // The plaintext is never longer than what carries it.
    std::size_t start = out.size();
    std::size_t produced = 0;
    out.resize(start + input.size());
    bool ok = decodeChunks(input, consumed, std::span(out).subspan(start), produced, ended, chunkDone, error);
    out.resize(start + produced);
    return ok;
}

bool VmessBodyCodec::decodeChunks(std::span<const std::uint8_t> input, std::size_t& consumed,
                                  std::span<std::uint8_t> out, std::size_t& produced, bool& ended, bool* chunkDone,
                                  std::string& error)
{
    consumed = 0;
    produced = 0;
    if (!m_chunked) {
        consumed = std::min(input.size(), out.size());
        std::memcpy(out.data(), input.data(), consumed);
        produced = consumed;
        return true;
    }
    while (!ended) {
        std::span<const std::uint8_t> rest = input.subspan(consumed);
        if (!m_haveSize) {
            if (rest.size() < 2)
                return true;
            m_pendingPadding = m_padding ? m_shake->next16() % 64 : 0;
            std::size_t field = static_cast<std::size_t>(rest[0] << 8 | rest[1]);
            if (m_masking)
                field ^= m_shake->next16();
            m_pendingSize = field;
            m_haveSize = true;
            consumed += 2;
            if (m_pendingSize < overhead() + m_pendingPadding) {
                error = "VMess chunk shorter than its tag and padding";
                return false;
            }
            if (m_pendingSize == overhead() + m_pendingPadding) {
                ended = true;
                return true;
            }
            continue;
        }
        std::size_t sealed = m_pendingSize - m_pendingPadding;
        if (rest.size() < m_pendingSize || out.size() - produced < sealed - overhead())
            return true;
        if (m_cipher) {
            nextNonce();
            if (!m_cipher->open(m_nonce, {}, rest.first(sealed), out.data() + produced)) {
                error = "VMess chunk fails authentication";
                return false;
            }
        } else {
            std::memcpy(out.data() + produced, rest.data(), sealed);
        }
        produced += sealed - overhead();
        consumed += m_pendingSize;
        m_haveSize = false;
        if (chunkDone) {
            *chunkDone = true;
            return true;
        }
    }
    return true;
}

} // namespace kelmora::engine
