#pragma once

#include "transport/Stream.h"

#include <boost/asio/ip/tcp.hpp>

namespace kelmora::engine {

class TcpStream final : public Stream {
public:
    explicit TcpStream(asio::ip::tcp::socket socket) : m_socket(std::move(socket)) {}

    asio::awaitable<std::size_t> readSome(asio::mutable_buffer buffer, error_code& ec) override;
    asio::awaitable<void> write(asio::const_buffer buffer, error_code& ec) override;
    asio::awaitable<bool> shutdownWrite() override;
    void close() override;

    asio::ip::tcp::socket& socket() { return m_socket; }

private:
    asio::ip::tcp::socket m_socket;
};

} // namespace kelmora::engine
