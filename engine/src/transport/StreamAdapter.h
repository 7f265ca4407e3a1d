#pragma once

#include "transport/Stream.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/beast/core/role.hpp>

#include <exception>
#include <memory>
#include <tuple>
#include <vector>

namespace kelmora::engine {

// Any Stream as an Asio AsyncStream (async_read_some / async_write_some), for Beast's WebSocket over the engine's
// own TLS. Each operation runs as a coroutine on the connection's executor; a write gathers the buffer sequence
// into one Stream write, so a frame header and its payload leave in one record.
class StreamAdapter {
public:
    using executor_type = asio::any_io_executor;

    StreamAdapter(std::unique_ptr<Stream> stream, executor_type executor)
        : m_stream(std::move(stream)), m_executor(std::move(executor))
    {
    }
    StreamAdapter(StreamAdapter&&) noexcept = default;
    StreamAdapter& operator=(StreamAdapter&&) noexcept = default;

    executor_type get_executor() const { return m_executor; }

    template <typename MutableBuffers, typename Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token)
    {
        return asio::async_initiate<Token, void(error_code, std::size_t)>(
            [this](auto handler, const MutableBuffers& target) {
                asio::mutable_buffer first;
                for (auto it = asio::buffer_sequence_begin(target); it != asio::buffer_sequence_end(target); ++it) {
                    if (asio::mutable_buffer(*it).size() > 0) {
                        first = *it;
                        break;
                    }
                }
                Stream* stream = m_stream.get();
                asio::co_spawn(
                    m_executor,
                    [stream, first]() -> asio::awaitable<std::tuple<error_code, std::size_t>> {
                        error_code ec;
                        std::size_t count = first.size() == 0 ? 0 : co_await stream->readSome(first, ec);
                        co_return std::tuple{ec, count};
                    },
                    [handler = std::move(handler)](std::exception_ptr,
                                                   std::tuple<error_code, std::size_t> result) mutable {
                        std::move(handler)(std::get<0>(result), std::get<1>(result));
                    });
            },
            token, buffers);
    }

    template <typename ConstBuffers, typename Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token)
    {
        return asio::async_initiate<Token, void(error_code, std::size_t)>(
            [this](auto handler, const ConstBuffers& source) {
                auto gathered = std::make_shared<std::vector<std::uint8_t>>(asio::buffer_size(source));
                asio::buffer_copy(asio::buffer(*gathered), source);
                Stream* stream = m_stream.get();
                asio::co_spawn(
                    m_executor,
                    [stream, gathered]() -> asio::awaitable<std::tuple<error_code, std::size_t>> {
                        error_code ec;
                        co_await stream->write(asio::buffer(*gathered), ec);
                        co_return std::tuple{ec, ec ? 0 : gathered->size()};
                    },
                    [handler = std::move(handler)](std::exception_ptr,
                                                   std::tuple<error_code, std::size_t> result) mutable {
                        std::move(handler)(std::get<0>(result), std::get<1>(result));
                    });
            },
            token, buffers);
    }

    // The socket-like closing calls the WebSocket stream's owner makes of its lowest layer.
    void shutdown(asio::socket_base::shutdown_type, error_code&) { m_stream->close(); }
    void close(error_code&) { m_stream->close(); }

private:
    std::unique_ptr<Stream> m_stream;
    executor_type m_executor;
};

// Beast closes its lowest layer through this on a timeout.
inline void beast_close_socket(StreamAdapter& stream)
{
    error_code ec;
    stream.close(ec);
}

// Beast's WebSocket ends its lowest layer through these when the peer closes.
inline void teardown(boost::beast::role_type, StreamAdapter& stream, error_code& ec)
{
    stream.close(ec);
}

template <typename Handler>
void async_teardown(boost::beast::role_type, StreamAdapter& stream, Handler&& handler)
{
    error_code ec;
    stream.close(ec);
    asio::post(stream.get_executor(), [handler = std::forward<Handler>(handler)]() mutable { handler(error_code()); });
}

} // namespace kelmora::engine
