#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kelmora::engine {

// Compressed certificates (RFC 8879): the server may send its Certificate message compressed, as a
// CompressedCertificate message (type 25) with an algorithm of those the client offered in compress_certificate.
namespace certificate_compression {
inline constexpr std::uint16_t kZlib = 1;
inline constexpr std::uint16_t kBrotli = 2;
inline constexpr std::uint16_t kZstd = 3;
inline constexpr std::uint8_t kMessageType = 25;
} // namespace certificate_compression

struct DecompressedCertificate {
    std::vector<std::uint8_t> certificate; // the body of the Certificate message
    std::string error;                     // empty on success
    [[nodiscard]] bool ok() const { return error.empty(); }
};

// Whether decompressCertificate reads the algorithm (zlib, brotli and zstd).
bool canDecompressCertificate(std::uint16_t algorithm);

// The body of a CompressedCertificate message (algorithm u16, uncompressed_length u24, compressed data <1..2^24-1>)
// to the body of the Certificate message it carries. The output may not grow past uncompressed_length and must
// reach it exactly; the compressed data must fill the message and end where its stream ends.
DecompressedCertificate decompressCertificate(std::span<const std::uint8_t> body);

} // namespace kelmora::engine
