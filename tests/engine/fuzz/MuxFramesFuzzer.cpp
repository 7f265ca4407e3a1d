// libFuzzer target: arbitrary bytes as the Mux.Cool frames of an XUDP server, read one frame after the other as
// the client does. Each frame read must lie within the input and hold no more than a mux packet; every proper
// prefix of it must ask for more; a packet frame written again from what was read must read back the same. Build
// and run notes: README.md in this folder.

#include "proto/MuxFrame.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

using namespace kelmora::engine::mux;
using kelmora::engine::ParseResult;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void rewrite(const Frame& frame)
{
    std::vector<std::uint8_t> out;
    if (frame.status == Status::New)
        writeNew(frame.sessionId, frame.address, frame.globalId, frame.data, out);
    else
        writeKeep(frame.sessionId, frame.address, frame.data, out);
    auto again = parse(out);
    check(again.isDone() && again.consumed == out.size());
    check(again.value.status == frame.status && again.value.sessionId == frame.sessionId);
    check(again.value.address.toString() == frame.address.toString());
    check(again.value.globalId == frame.globalId);
    check(std::vector<std::uint8_t>(again.value.data.begin(), again.value.data.end()) ==
          std::vector<std::uint8_t>(frame.data.begin(), frame.data.end()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::span<const std::uint8_t> input(data, size);
    std::size_t at = 0;
    while (at < input.size()) {
        std::span<const std::uint8_t> rest = input.subspan(at);
        auto frame = parse(rest);
        if (!frame.isDone())
            break;
        check(frame.consumed >= 6 && frame.consumed <= rest.size());
        const Frame& value = frame.value;
        check(value.data.size() <= kMaxData);
        if (!value.data.empty())
            check(value.data.data() >= rest.data() &&
                  value.data.data() + value.data.size() <= rest.data() + frame.consumed);
        check(parse(rest.first(frame.consumed - 1)).status == ParseResult<Frame>::Status::NeedMore);
        // Only UDP packet frames with their address can be written again as XUDP writes them.
        if (value.hasData() && value.network == kNetworkUdp &&
            (value.status == Status::New || value.status == Status::Keep))
            rewrite(value);
        at += frame.consumed;
    }
    return 0;
}
