#pragma once

#include "transport/Stream.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelmora::engine {

// Reads an HTTP/1.1 response head from a stream and checks its status code. Bytes after the head go to `rest`.
class HttpResponseHead {
public:
    static constexpr std::size_t kMaxHead = 8192;

    // With `headOut`, the head itself (status line and fields, without the blank line) goes there.
    static asio::awaitable<bool> read(Stream& stream, int expectedStatus, std::vector<std::uint8_t>& rest,
                                      error_code& ec, std::string* headOut = nullptr);
    // The status code of a complete head, or -1 when it is not an HTTP/1.x status line.
    static int status(std::string_view head);
};

} // namespace kelmora::engine
