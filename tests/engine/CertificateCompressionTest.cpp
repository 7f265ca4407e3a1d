#include "proto/CertificateCompression.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <vector>

namespace kelmora::engine {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace certificate_compression;

// A Certificate body with an empty context and one 40 KB "certificate": larger than one decoder chunk.
Bytes certificateBody()
{
    constexpr std::uint32_t certSize = 40000, listSize = certSize + 3 + 2;
    Bytes body{0x00,
               static_cast<std::uint8_t>(listSize >> 16),
               static_cast<std::uint8_t>(listSize >> 8),
               static_cast<std::uint8_t>(listSize),
               0x00,
               static_cast<std::uint8_t>(certSize >> 8),
               static_cast<std::uint8_t>(certSize)};
    for (std::uint32_t i = 0; i < certSize; ++i)
        body.push_back(static_cast<std::uint8_t>((i * i) >> 5));
    body.insert(body.end(), {0x00, 0x00});
    return body;
}

Bytes compress(std::uint16_t algorithm, const Bytes& input)
{
    Bytes out;
    if (algorithm == kZlib) {
        uLongf size = compressBound(input.size());
        out.resize(size);
        compress2(out.data(), &size, input.data(), input.size(), 9);
        out.resize(size);
    } else if (algorithm == kBrotli) {
        std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
        out.resize(size);
        BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                              input.data(), &size, out.data());
        out.resize(size);
    } else {
        out.resize(ZSTD_compressBound(input.size()));
        out.resize(ZSTD_compress(out.data(), out.size(), input.data(), input.size(), 3));
    }
    return out;
}

Bytes message(std::uint16_t algorithm, std::uint32_t declared, const Bytes& data, std::size_t dataLength)
{
    Bytes out{static_cast<std::uint8_t>(algorithm >> 8),  static_cast<std::uint8_t>(algorithm),
              static_cast<std::uint8_t>(declared >> 16),  static_cast<std::uint8_t>(declared >> 8),
              static_cast<std::uint8_t>(declared),        static_cast<std::uint8_t>(dataLength >> 16),
              static_cast<std::uint8_t>(dataLength >> 8), static_cast<std::uint8_t>(dataLength)};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes message(std::uint16_t algorithm, std::uint32_t declared, const Bytes& data)
{
    return message(algorithm, declared, data, data.size());
}

class EachAlgorithm : public ::testing::TestWithParam<std::uint16_t> {};

TEST_P(EachAlgorithm, GivesBackTheCertificateMessage)
{
    Bytes body = certificateBody();
    auto result =
        decompressCertificate(message(GetParam(), static_cast<std::uint32_t>(body.size()), compress(GetParam(), body)));
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.certificate, body);
}

TEST_P(EachAlgorithm, RefusesDataThatDoesNotMatchItsLengths)
{
    const std::uint16_t algorithm = GetParam();
    const Bytes body = certificateBody();
    const auto size = static_cast<std::uint32_t>(body.size());
    const Bytes data = compress(algorithm, body);
    Bytes truncated(data.begin(), data.end() - 3);
    Bytes trailing = data;
    trailing.insert(trailing.end(), data.begin(), data.begin() + 4);
    // 16 MB of zeros in a few kilobytes: the decoder must stop at the declared length, not unpack it all.
    const Bytes bomb = compress(algorithm, Bytes((1u << 24) - 1, 0));

    struct Case {
        const char* name;
        Bytes body;
        const char* error;
    };
    const std::vector<Case> cases{
        {"declared longer", message(algorithm, size + 1, data), "shorter than the declared"},
        {"declared shorter", message(algorithm, size - 1, data), "larger than the declared"},
        {"bomb", message(algorithm, 1000, bomb), "larger than the declared"},
        {"truncated", message(algorithm, size, truncated), "does not decompress"},
        {"trailing bytes", message(algorithm, size, trailing), "does not decompress"},
        // (A flipped bit inside is not always seen: zstd and brotli frames carry no checksum by default.)
        {"not compressed", message(algorithm, size, body), "does not decompress"},
        {"length past the message", message(algorithm, size, data, data.size() + 1), "compressed length"},
        {"length short of the message", message(algorithm, size, data, data.size() - 1), "compressed length"},
        {"no data", message(algorithm, size, {}), "compressed length"},
        {"declared too small", message(algorithm, 3, data), "too small"},
    };
    for (const auto& c : cases) {
        auto result = decompressCertificate(c.body);
        EXPECT_FALSE(result.ok()) << c.name;
        EXPECT_NE(result.error.find(c.error), std::string::npos) << c.name << ": " << result.error;
        EXPECT_TRUE(result.certificate.empty()) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(CertificateCompression, EachAlgorithm, ::testing::Values(kZlib, kBrotli, kZstd));

TEST(CertificateCompression, RefusesUnknownAlgorithmsAndShortHeaders)
{
    Bytes data = compress(kZlib, certificateBody());
    for (std::uint16_t algorithm : {0, 4, 0x0101}) {
        EXPECT_FALSE(canDecompressCertificate(algorithm));
        auto result = decompressCertificate(message(algorithm, 40009, data));
        EXPECT_NE(result.error.find("unknown algorithm"), std::string::npos) << result.error;
    }
    Bytes header = message(kZlib, 40009, {}, 1);
    for (std::size_t size = 0; size < header.size(); ++size)
        EXPECT_NE(decompressCertificate(std::span(header).first(size)).error.find("too short"), std::string::npos);
}

} // namespace
} // namespace kelmora::engine
