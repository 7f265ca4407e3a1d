#include "transport/TcpStream.h"

#include <boost/asio/write.hpp>

namespace kelmora::engine {

asio::awaitable<std::size_t> TcpStream::readSome(asio::mutable_buffer buffer, error_code& ec)
{
    auto [error, count] = co_await m_socket.async_read_some(buffer, kAwait);
    ec = error;
    co_return count;
}

asio::awaitable<void> TcpStream::write(asio::const_buffer buffer, error_code& ec)
{
    auto [error, count] = co_await asio::async_write(m_socket, buffer, kAwait);
    (void)count;
    ec = error;
}

asio::awaitable<bool> TcpStream::shutdownWrite()
{
    error_code ec;
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    co_return !ec;
}

void TcpStream::close()
{
    error_code ec;
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    m_socket.close(ec);
}

} // namespace kelmora::engine
