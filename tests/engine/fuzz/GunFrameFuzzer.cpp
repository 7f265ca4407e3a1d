// Arbitrary bytes as a gRPC tunnel server's DATA, through the gun decoder twice: in one piece and in pieces whose
// size the first byte sets, as HTTP/2 frames would cut them. Both readings must agree on success and on every
// payload byte, and the payload can never be longer than what came in.
#include "proto/GunFrame.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t piece = std::size_t{data[0]} + 1;
    ++data;
    --size;
    kelmora::engine::gun::Decoder whole;
    kelmora::engine::gun::Decoder pieces;
    std::vector<std::uint8_t> wholeOut;
    std::vector<std::uint8_t> piecesOut;
    const bool wholeOk = whole.feed(data, size, wholeOut);
    bool piecesOk = true;
    for (std::size_t at = 0; at < size && piecesOk; at += piece)
        piecesOk = pieces.feed(data + at, std::min(piece, size - at), piecesOut);
    if (wholeOk != piecesOk || wholeOut.size() > size)
        std::abort();
    // What was decoded before a failure may differ only by where the failing message was cut; on success the
    // payloads and the position between messages are the same.
    if (wholeOk && (wholeOut != piecesOut || whole.atBoundary() != pieces.atBoundary()))
        std::abort();
    if (!wholeOk && whole.error().empty())
        std::abort();
    return 0;
}
