#pragma once

#include "transport/Stream.h"

#include <functional>

namespace kelmora::engine {

// Copies one direction of a connection until the source ends. At a clean end the destination is half-closed when
// its carrier can say so; otherwise, or on any failure, `closeAll` ends the whole connection.
class Relay {
public:
    static constexpr std::size_t kBufferSize = 16 * 1024;

    // Returns the number of bytes copied.
    static asio::awaitable<std::uint64_t> pipe(Stream& from, Stream& to, const std::function<void()>& closeAll);
};

} // namespace kelmora::engine
