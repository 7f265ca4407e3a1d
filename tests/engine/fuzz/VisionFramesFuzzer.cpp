// libFuzzer target: arbitrary bytes as a Vision server's data, behind the user's UUID and as they are, fed to the
// unpadder in pieces of a size taken from the first byte, each piece's content also looked at for the inner TLS
// hellos. Unpadding never makes bytes: a result longer than the input aborts. The same bytes, written as a client
// would in writes of varying size, come back unchanged through the unpadder. Build and run notes: README.md in this
// folder.

#include "proto/VisionPadding.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

using namespace kelmora::engine::vision;

const std::array<std::uint8_t, 16> kUuid{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

std::vector<std::uint8_t> unpad(std::span<const std::uint8_t> data, std::size_t piece, TrafficState& state)
{
    Unpadder unpadder(kUuid);
    std::vector<std::uint8_t> out;
    for (std::size_t at = 0; at < data.size(); at += piece) {
        std::size_t before = out.size();
        unpadder.feed(data.subspan(at, std::min(piece, data.size() - at)), out);
        filterTls(std::span(out).subspan(before), state);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t piece = 1 + data[0] % 64 * 37;
    std::span<const std::uint8_t> input(data + 1, size - 1);

    TrafficState state;
    if (unpad(input, piece, state).size() > input.size())
        std::abort();
    std::vector<std::uint8_t> framed(kUuid.begin(), kUuid.end());
    framed.insert(framed.end(), input.begin(), input.end());
    TrafficState framedState;
    if (unpad(framed, piece, framedState).size() > input.size())
        std::abort();

    // The padder's frames of the input, in writes of `piece` bytes, give the input back.
    TrafficState writer;
    Padder padder(kUuid);
    std::vector<std::uint8_t> frames;
    for (std::size_t at = 0; at < input.size(); at += piece)
        padder.pad(input.subspan(at, std::min(piece, input.size() - at)), writer, frames);
    TrafficState reader;
    std::vector<std::uint8_t> back = unpad(frames, piece, reader);
    if (!input.empty() && back != std::vector<std::uint8_t>(input.begin(), input.end()))
        std::abort();
    return 0;
}
