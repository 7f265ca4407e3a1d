#include "proto/CertificateCompression.h"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <array>

namespace kelmora::engine {

namespace {

using namespace certificate_compression;

constexpr std::size_t kHeaderSize = 2 + 3 + 3;
constexpr std::size_t kChunkSize = 16 * 1024;
// A certificate message is at most 2^24 - 1 bytes: no decoder needs a larger window than that.
constexpr int kZstdWindowLogMax = 24;

std::uint32_t read24(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
}

// Output grows with what the decoder produces, never from the declared length alone, and stops past the limit.
class BoundedOutput {
public:
    explicit BoundedOutput(std::size_t limit) : m_limit(limit) {}
    bool append(const std::uint8_t* data, std::size_t size)
    {
        if (size > m_limit - m_bytes.size()) {
            m_overflow = true;
            return false;
        }
        m_bytes.insert(m_bytes.end(), data, data + size);
        return true;
    }
    [[nodiscard]] bool overflow() const { return m_overflow; }
    std::vector<std::uint8_t>& bytes() { return m_bytes; }

private:
    std::size_t m_limit;
    std::vector<std::uint8_t> m_bytes;
    bool m_overflow = false;
};

// The zlib format of RFC 1950, as RFC 8879 names it: header, deflate data, Adler-32.
bool inflateZlib(std::span<const std::uint8_t> input, BoundedOutput& output)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return false;
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    std::array<std::uint8_t, kChunkSize> chunk;
    int status = Z_OK;
    // Z_BUF_ERROR (input ended mid-stream), Z_NEED_DICT and the data errors all end the loop short of the end.
    while (status == Z_OK) {
        stream.next_out = chunk.data();
        stream.avail_out = static_cast<uInt>(chunk.size());
        status = inflate(&stream, Z_NO_FLUSH);
        if (!output.append(chunk.data(), chunk.size() - stream.avail_out))
            break;
    }
    bool ok = status == Z_STREAM_END && stream.avail_in == 0 && !output.overflow();
    inflateEnd(&stream);
    return ok;
}

bool decodeBrotli(std::span<const std::uint8_t> input, BoundedOutput& output)
{
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state)
        return false;
    const std::uint8_t* nextIn = input.data();
    std::size_t availIn = input.size();
    std::array<std::uint8_t, kChunkSize> chunk;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t* nextOut = chunk.data();
        std::size_t availOut = chunk.size();
        result = BrotliDecoderDecompressStream(state, &availIn, &nextIn, &availOut, &nextOut, nullptr);
        if (!output.append(chunk.data(), chunk.size() - availOut))
            break;
    }
    bool ok = result == BROTLI_DECODER_RESULT_SUCCESS && availIn == 0 && !output.overflow();
    BrotliDecoderDestroyInstance(state);
    return ok;
}

bool decodeZstd(std::span<const std::uint8_t> input, BoundedOutput& output)
{
    ZSTD_DCtx* ctx = ZSTD_createDCtx();
    if (!ctx)
        return false;
    bool ok = !ZSTD_isError(ZSTD_DCtx_setParameter(ctx, ZSTD_d_windowLogMax, kZstdWindowLogMax));
    ZSTD_inBuffer in{input.data(), input.size(), 0};
    std::array<std::uint8_t, kChunkSize> chunk;
    // 0 once a frame is complete and flushed; the data may hold several frames, and must end on a frame's end.
    std::size_t pending = 1;
    while (ok && (in.pos < in.size || pending != 0)) {
        ZSTD_outBuffer out{chunk.data(), chunk.size(), 0};
        pending = ZSTD_decompressStream(ctx, &out, &in);
        ok = !ZSTD_isError(pending) && output.append(chunk.data(), out.pos);
        // Input used up with a frame still open and nothing more to flush: the data was cut short.
        if (ok && in.pos == in.size && pending != 0 && out.pos < out.size)
            ok = false;
    }
    ZSTD_freeDCtx(ctx);
    return ok && !output.overflow();
}

DecompressedCertificate failure(std::string why)
{
    return {{}, "compressed certificate: " + std::move(why)};
}

} // namespace

bool canDecompressCertificate(std::uint16_t algorithm)
{
    return algorithm == kZlib || algorithm == kBrotli || algorithm == kZstd;
}

DecompressedCertificate decompressCertificate(std::span<const std::uint8_t> body)
{
    if (body.size() < kHeaderSize)
        return failure("message too short");
    auto algorithm = static_cast<std::uint16_t>(body[0] << 8 | body[1]);
    std::uint32_t uncompressedLength = read24(body.data() + 2);
    std::uint32_t compressedLength = read24(body.data() + 5);
    if (!canDecompressCertificate(algorithm))
        return failure("unknown algorithm " + std::to_string(algorithm));
    // The smallest Certificate body is an empty context and an empty list: 4 bytes.
    if (uncompressedLength < 4)
        return failure("uncompressed length " + std::to_string(uncompressedLength) + " is too small");
    if (compressedLength == 0 || compressedLength != body.size() - kHeaderSize)
        return failure("compressed length does not match the message");

    auto input = body.subspan(kHeaderSize);
    BoundedOutput output(uncompressedLength);
    bool decoded = algorithm == kZlib     ? inflateZlib(input, output)
                   : algorithm == kBrotli ? decodeBrotli(input, output)
                                          : decodeZstd(input, output);
    if (output.overflow())
        return failure("data larger than the declared " + std::to_string(uncompressedLength) + " bytes");
    if (!decoded)
        return failure("data does not decompress");
    if (output.bytes().size() != uncompressedLength)
        return failure("data shorter than the declared " + std::to_string(uncompressedLength) + " bytes");
    return {std::move(output.bytes()), {}};
}

} // namespace kelmora::engine
