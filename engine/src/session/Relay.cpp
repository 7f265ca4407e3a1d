#include "session/Relay.h"

#include <memory>

namespace kelmora::engine {

asio::awaitable<std::uint64_t> Relay::pipe(Stream& from, Stream& to, const std::function<void()>& closeAll)
{
    auto buffer = std::make_unique<std::uint8_t[]>(kBufferSize);
    std::uint64_t total = 0;
    for (;;) {
        error_code ec;
        std::size_t count = co_await from.readSome(asio::buffer(buffer.get(), kBufferSize), ec);
        if (count > 0) {
            error_code writeError;
            co_await to.write(asio::buffer(buffer.get(), count), writeError);
            total += count;
            if (writeError) {
                closeAll();
                co_return total;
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
