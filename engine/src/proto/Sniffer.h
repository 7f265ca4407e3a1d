#pragma once

#include "proto/ParseResult.h"

#include <cstdint>
#include <span>
#include <string>

namespace kelmora::engine {

struct SniffResult {
    std::string protocol; // "tls" or "http"
    std::string domain;   // the server name of a TLS hello or the Host of an HTTP request; may be empty
};

// Recognises the first bytes a client sends: a TLS ClientHello (and its server name) or an HTTP/1 request
// (and its Host). An Error result means "neither", not a fault of the connection.
class Sniffer {
public:
    static ParseResult<SniffResult> sniff(std::span<const std::uint8_t> data);
    static ParseResult<SniffResult> sniffTls(std::span<const std::uint8_t> data);
    static ParseResult<SniffResult> sniffHttp(std::span<const std::uint8_t> data);
};

} // namespace kelmora::engine
