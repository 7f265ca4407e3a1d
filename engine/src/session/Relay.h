#pragma once

#include "transport/Stream.h"

#include <atomic>
#include <functional>

namespace kelmora::engine {

// Copies one direction of a connection until the source ends. At a clean end the destination is half-closed when
// its carrier can say so; otherwise, or on any failure, `closeAll` ends the whole connection.
class Relay {
public:
    // A connection starts with a small buffer; one that (nearly) fills it (a bulk transfer) moves to the large one, so a
    // thousand quiet connections stay small and a download needs a quarter of the wake-ups.
    static constexpr std::size_t kBufferSize = 16 * 1024;
    static constexpr std::size_t kBulkBufferSize = 256 * 1024;

    // Returns the number of bytes copied; each write that went through is added to `counted` as it happens.
    static asio::awaitable<std::uint64_t> pipe(Stream& from, Stream& to, const std::function<void()>& closeAll,
                                               std::atomic<std::uint64_t>* counted = nullptr);
};

} // namespace kelmora::engine
