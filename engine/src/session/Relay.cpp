#include "session/Relay.h"

#include "session/TrafficCounters.h"

#include <memory>

namespace kelmora::engine {

asio::awaitable<std::uint64_t> Relay::pipe(Stream& from, Stream& to, const std::function<void()>& closeAll,
                                           std::atomic<std::uint64_t>* counted)
{
    std::size_t size = kBufferSize;
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    std::uint64_t total = 0;
    for (;;) {
        error_code ec;
        std::size_t count = co_await from.readSome(asio::buffer(buffer.get(), size), ec);
        if (count > 0) {
            error_code writeError;
            co_await to.write(asio::buffer(buffer.get(), count), writeError);
            total += count;
            if (writeError) {
                closeAll();
                co_return total;
            }
            TrafficCounters::add(counted, count);
            // Most of the buffer filled: streams that hand over whole units only (a proxy protocol's chunks) rarely
            // fill it to the last byte.
            if (count >= size - size / 4 && size < kBulkBufferSize) {
                size = kBulkBufferSize;
                buffer = std::make_unique_for_overwrite<std::uint8_t[]>(size);
            }
        }
        if (ec) {
            // g++ 12 miscompiles co_await inside || and &&, hence the separate statements.
            bool halfClosed = false;
            if (ec == asio::error::eof)
                halfClosed = co_await to.shutdownWrite();
            if (!halfClosed)
                closeAll();
            co_return total;
        }
    }
}

} // namespace kelmora::engine
