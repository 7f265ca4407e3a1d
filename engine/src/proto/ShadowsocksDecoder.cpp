#include "proto/ShadowsocksDecoder.h"

#include "proto/ShadowsocksEncoder.h"
#include "proto/ShadowsocksKeys.h"

namespace kelmora::engine {

ShadowsocksDecoder::ShadowsocksDecoder(AeadCipher::Kind kind, std::span<const std::uint8_t> masterKey)
    : m_kind(kind), m_masterKey(masterKey.begin(), masterKey.end())
{
}

bool ShadowsocksDecoder::decode(std::span<const std::uint8_t> input, std::size_t& consumed,
                                std::vector<std::uint8_t>& out)
{
    // The plaintext is never longer than what carries it.
    std::size_t start = out.size();
    std::size_t produced = 0;
    out.resize(start + input.size());
    bool ok = decode(input, consumed, std::span(out).subspan(start), produced);
    out.resize(start + produced);
    return ok;
}

bool ShadowsocksDecoder::decode(std::span<const std::uint8_t> input, std::size_t& consumed, std::span<std::uint8_t> out,
                                std::size_t& produced)
{
    consumed = 0;
    produced = 0;
    for (;;) {
        std::span<const std::uint8_t> rest = input.subspan(consumed);
        if (!m_cipher) {
            if (rest.size() < m_masterKey.size())
                return true;
            m_cipher = std::make_unique<AeadCipher>(
                m_kind, ShadowsocksKeys::subkey(m_masterKey, rest.first(m_masterKey.size())), false);
            consumed += m_masterKey.size();
            continue;
        }
        if (m_pendingPayload == 0) {
            if (rest.size() < 2 + AeadCipher::kTagSize)
                return true;
            std::uint8_t length[2];
            if (!m_cipher->open(m_nonce, {}, rest.first(2 + AeadCipher::kTagSize), length))
                return false;
            ShadowsocksKeys::increment(m_nonce);
            m_pendingPayload = static_cast<std::size_t>((length[0] << 8 | length[1]) & 0xffff);
            if (m_pendingPayload == 0 || m_pendingPayload > ShadowsocksEncoder::kMaxPayload)
                return false;
            consumed += 2 + AeadCipher::kTagSize;
            continue;
        }
        if (rest.size() < m_pendingPayload + AeadCipher::kTagSize || out.size() - produced < m_pendingPayload)
            return true;
        if (!m_cipher->open(m_nonce, {}, rest.first(m_pendingPayload + AeadCipher::kTagSize), out.data() + produced))
            return false;
        produced += m_pendingPayload;
        ShadowsocksKeys::increment(m_nonce);
        consumed += m_pendingPayload + AeadCipher::kTagSize;
        m_pendingPayload = 0;
    }
}

} // namespace kelmora::engine
