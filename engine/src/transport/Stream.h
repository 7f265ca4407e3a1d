#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>

namespace kelmora::engine {

namespace asio = boost::asio;
using boost::system::error_code;

// Completion token of the engine: results as a tuple with the error code first, never an exception.
inline constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// A connected byte stream, whatever carries it: TCP, TLS, WebSocket or a proxy protocol on top of another stream.
// All calls for one stream happen on its connection's strand.
class Stream {
public:
    virtual ~Stream() = default;
    // Reads at least one byte; 0 with ec set at the end of the stream or on failure.
    virtual asio::awaitable<std::size_t> readSome(asio::mutable_buffer buffer, error_code& ec) = 0;
    // Writes the whole buffer.
    virtual asio::awaitable<void> write(asio::const_buffer buffer, error_code& ec) = 0;
    // Tells the peer that no more data follows, where the carrier can say so; false when it cannot.
    virtual asio::awaitable<bool> shutdownWrite() { co_return false; }
    // Closes at once and cancels pending operations; safe to call more than once.
    virtual void close() = 0;
};

} // namespace kelmora::engine
