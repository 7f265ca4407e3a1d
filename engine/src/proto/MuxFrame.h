#pragma once

#include "proto/Destination.h"
#include "proto/ParseResult.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kelmora::engine::mux {

// Mux.Cool, the multiplexing of v2ray and Xray inside one proxy connection, in the form its UDP use (XUDP) gives it.
// A frame is a u16be metadata length, the metadata, and with the data option a u16be data length and the data. The
// metadata is the u16be session ID, the status and the options; a New frame adds the network and the target, and
// with XUDP an 8-byte global ID; a Keep frame of UDP may add the network and the address of its packet. Addresses
// take the frame's own form: u16be port, then type (1 IPv4, 2 domain behind a length byte, 3 IPv6) and address.

// The VLESS request of a mux connection names this host (and carries no address on the wire); port 666 of it
// makes an Xray client's mux connection an XUDP one.
inline constexpr std::string_view kHost = "v1.mux.cool";
inline constexpr std::uint16_t kXudpPort = 666;

enum class Status : std::uint8_t { New = 1, Keep = 2, End = 3, KeepAlive = 4 };
inline constexpr std::uint8_t kOptionData = 0x01;
inline constexpr std::uint8_t kOptionError = 0x02;
inline constexpr std::uint8_t kNetworkTcp = 1;
inline constexpr std::uint8_t kNetworkUdp = 2;
// Xray's servers refuse longer metadata.
inline constexpr std::size_t kMaxMetadata = 512;
// The largest packet: one buffer of Xray (its servers refuse larger ones, its clients cannot read them).
inline constexpr std::size_t kMaxData = 8192;

using GlobalId = std::array<std::uint8_t, 8>;

struct Frame {
    std::uint16_t sessionId = 0;
    Status status = Status::New;
    std::uint8_t options = 0;
    std::uint8_t network = 0;           // 0 when the frame names no address
    Destination address;                // the target (New) or the packet's address (Keep)
    GlobalId globalId{};                // a New frame of UDP with data; zero when it has none
    std::span<const std::uint8_t> data; // within the parsed bytes

    [[nodiscard]] bool hasData() const { return (options & kOptionData) != 0; }
};

// The frames of XUDP, appended to `out`: the session's first packet (New, to `destination`, with the global ID)
// and each later one (Keep, naming its own destination). `data` holds at most kMaxData bytes.
void writeNew(std::uint16_t sessionId, const Destination& destination, const GlobalId& globalId,
              std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out);
void writeKeep(std::uint16_t sessionId, const Destination& destination, std::span<const std::uint8_t> data,
               std::vector<std::uint8_t>& out);

// One whole frame at the start of `input`, or NeedMore until all of it is there. An error for metadata shorter
// than 4 or longer than kMaxMetadata bytes, an unknown status, network or address type, an address that does not
// fit in the metadata, an empty domain, or data longer than kMaxData. Metadata bytes after what the status defines
// are skipped (they may be padding), as Xray does.
ParseResult<Frame> parse(std::span<const std::uint8_t> input);

} // namespace kelmora::engine::mux
