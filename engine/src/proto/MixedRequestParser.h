#pragma once

#include "proto/Destination.h"
#include "proto/ParseResult.h"

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kelmora::engine {

struct Socks4Request {
    Destination destination;
};

struct Socks5Greeting {
    bool noAuthOffered = false;
};

struct Socks5Request {
    std::uint8_t command = 0; // 1 CONNECT, 2 BIND, 3 UDP ASSOCIATE
    Destination destination;
};

struct HttpProxyRequest {
    std::string method;
    std::string target;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;
    Destination destination;
    bool isConnect = false;
    std::string path; // origin-form path for a plain request

    // The head to send to the origin server for a plain request: origin-form, no proxy headers, and
    // "Connection: close" so that every later request on the client's connection is routed anew.
    [[nodiscard]] std::string forwardHead() const;
};

// Parsers of the requests the mixed inbound accepts on one port: SOCKS4/4a, SOCKS5 and HTTP proxy requests.
// They see only bytes; the session does the reading and the replies.
class MixedRequestParser {
public:
    enum class Kind { Socks4, Socks5, Http };
    static constexpr std::size_t kMaxHttpHead = 16 * 1024;

    static Kind detect(std::uint8_t firstByte);
    static ParseResult<Socks4Request> parseSocks4(std::span<const std::uint8_t> data);
    static ParseResult<Socks5Greeting> parseSocks5Greeting(std::span<const std::uint8_t> data);
    static ParseResult<Socks5Request> parseSocks5Request(std::span<const std::uint8_t> data);
    static ParseResult<HttpProxyRequest> parseHttp(std::span<const std::uint8_t> data);
    // Splits "host:port" or "[v6]:port"; false when the port is missing or not a number.
    static bool splitHostPort(const std::string& text, std::string& host, std::uint16_t& port, std::uint16_t fallback);
};

} // namespace kelmora::engine
