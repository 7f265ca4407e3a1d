// libFuzzer target: arbitrary bytes as a client's first data on the mixed inbound (SOCKS4/4a, SOCKS5, HTTP), as the
// sniffed start of a connection, as a datagram on a UDP association and as the packet stream of a Trojan or VLESS
// UDP path. Build and run notes: README.md in this folder.

#include "proto/MixedRequestParser.h"
#include "proto/PacketFraming.h"
#include "proto/PacketSniffer.h"
#include "proto/Sniffer.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kelmora::engine;
    std::span<const std::uint8_t> input(data, size);
    if (!input.empty()) {
        switch (MixedRequestParser::detect(input[0])) {
        case MixedRequestParser::Kind::Socks4:
            (void)MixedRequestParser::parseSocks4(input);
            break;
        case MixedRequestParser::Kind::Socks5: {
            auto greeting = MixedRequestParser::parseSocks5Greeting(input);
            if (greeting.isDone())
                (void)MixedRequestParser::parseSocks5Request(input.subspan(greeting.consumed));
            break;
        }
        case MixedRequestParser::Kind::Http: {
            auto request = MixedRequestParser::parseHttp(input);
            if (request.isDone() && !request.value.isConnect)
                (void)request.value.forwardHead();
            break;
        }
        }
    }
    (void)MixedRequestParser::parseSocks5Request(input);
    (void)Sniffer::sniff(input);
    (void)PacketSniffer::sniff(input);
    auto datagram = SocksUdpHeader::parse(input);
    if (datagram.isDone() && datagram.value.packet.payload.size() > input.size())
        __builtin_trap();
    // Packet streams are parsed the way the paths read them: packet after packet until one is incomplete.
    for (std::size_t offset = 0; offset < input.size();) {
        auto packet = TrojanPacket::parse(input.subspan(offset));
        if (!packet.isDone() || packet.consumed == 0)
            break;
        offset += packet.consumed;
    }
    for (std::size_t offset = 0; offset < input.size();) {
        auto packet = LengthPrefixedPacket::parse(input.subspan(offset));
        if (!packet.isDone())
            break;
        offset += packet.consumed;
    }
    return 0;
}
