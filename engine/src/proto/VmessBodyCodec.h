#pragma once

#include "proto/AeadCipher.h"
#include "proto/Shake128.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelmora::engine {

// One direction of a VMess body: chunks of [u16 length, masked with SHAKE128(IV)][sealed payload][padding], or the
// raw bytes when the chunk stream is off ("zero"). The nonce is a big-endian u16 counter followed by IV[2..12].
class VmessBodyCodec {
public:
    static constexpr std::size_t kMaxPayload = 16 * 1024;

    VmessBodyCodec(std::uint8_t security, std::uint8_t options, const std::array<std::uint8_t, 16>& key,
                   const std::array<std::uint8_t, 16>& iv, bool encrypt);

    void encode(std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& out);
    // The empty chunk that tells the peer no more data follows; nothing when the chunk stream is off.
    void encodeEnd(std::vector<std::uint8_t>& out);
    // Consumes whole chunks; `ended` is set at the empty chunk. False with `error` for a malformed chunk.
    bool decode(std::span<const std::uint8_t> input, std::size_t& consumed, std::vector<std::uint8_t>& out, bool& ended,
                std::string& error);
    // As decode, writing the plaintext to `out` from its start (`produced` bytes) and stopping before a chunk whose
    // payload does not fit.
    bool decode(std::span<const std::uint8_t> input, std::size_t& consumed, std::span<std::uint8_t> out,
                std::size_t& produced, bool& ended, std::string& error);
    // As decode, but stops after one whole chunk: true with `chunkDone` set when `out` holds that chunk's payload
    // (a datagram when the request's command is UDP).
    bool decodeChunk(std::span<const std::uint8_t> input, std::size_t& consumed, std::vector<std::uint8_t>& out,
                     bool& ended, bool& chunkDone, std::string& error);

private:
    bool decodeChunks(std::span<const std::uint8_t> input, std::size_t& consumed, std::span<std::uint8_t> out,
                      std::size_t& produced, bool& ended, bool* chunkDone, std::string& error);
    bool decodeAppending(std::span<const std::uint8_t> input, std::size_t& consumed, std::vector<std::uint8_t>& out,
                         bool& ended, bool* chunkDone, std::string& error);
    void nextNonce();
    std::size_t overhead() const { return m_cipher ? AeadCipher::kTagSize : 0; }

    bool m_chunked;
    bool m_masking;
    bool m_padding;
    std::unique_ptr<AeadCipher> m_cipher;
    std::array<std::uint8_t, 16> m_iv;
    std::array<std::uint8_t, 12> m_nonce{};
    std::uint16_t m_counter = 0;
    std::optional<Shake128> m_shake;
    // Decoding: the announced size and padding of the chunk being received.
    std::size_t m_pendingSize = 0;
    std::size_t m_pendingPadding = 0;
    bool m_haveSize = false;
};

} // namespace kelmora::engine
