// libFuzzer target: arbitrary bytes as a client's first data on the mixed inbound (SOCKS4/4a, SOCKS5, HTTP) and as
// the sniffed start of a connection. Build and run notes: README.md in this folder.

#include "proto/MixedRequestParser.h"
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
    return 0;
}
