// libFuzzer target: arbitrary bytes as the body of a CompressedCertificate message, and the same bytes after a
// header of their own (algorithm and declared length from the first three bytes, the compressed length always
// right), so that most inputs reach the zlib, brotli and zstd decoders. A success must give exactly the declared
// length. Build and run notes: README.md in this folder.

#include "proto/CertificateCompression.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

void check(std::span<const std::uint8_t> body)
{
    auto result = kelmora::engine::decompressCertificate(body);
    if (!result.ok())
        return;
    std::size_t declared = body.size() >= 5 ? (std::size_t{body[2]} << 16 | std::size_t{body[3]} << 8 | body[4]) : 0;
    if (result.certificate.size() != declared)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::span<const std::uint8_t> input(data, size);
    check(input);
    if (size < 4)
        return 0;
    auto compressed = input.subspan(3);
    std::uint16_t algorithm = 1 + input[0] % 3;
    std::size_t declared = 4 + (std::size_t{input[1]} << 8 | input[2]);
    std::vector<std::uint8_t> body{0,
                                   static_cast<std::uint8_t>(algorithm),
                                   static_cast<std::uint8_t>(declared >> 16),
                                   static_cast<std::uint8_t>(declared >> 8),
                                   static_cast<std::uint8_t>(declared),
                                   static_cast<std::uint8_t>(compressed.size() >> 16),
                                   static_cast<std::uint8_t>(compressed.size() >> 8),
                                   static_cast<std::uint8_t>(compressed.size())};
    body.insert(body.end(), compressed.begin(), compressed.end());
    check(body);
    return 0;
}
