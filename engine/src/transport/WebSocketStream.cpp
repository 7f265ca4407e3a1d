#include "transport/WebSocketStream.h"

#include "transport/StreamAdapter.h"
#include "transport/TlsStream.h"

#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <cctype>

namespace kelmora::engine {

namespace {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

bool isHost(const std::string& name)
{
    return name.size() == 4 && std::equal(name.begin(), name.end(), "host", [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

template <typename NextLayer>
class BeastStream final : public Stream {
public:
    explicit BeastStream(NextLayer next) : m_socket(std::move(next)) {}

    websocket::stream<NextLayer>& socket() { return m_socket; }

    asio::awaitable<std::size_t> readSome(asio::mutable_buffer buffer, error_code& ec) override
    {
        auto [error, count] = co_await m_socket.async_read_some(buffer, kAwait);
        ec = error == websocket::error::closed ? error_code(asio::error::eof) : error;
        co_return count;
    }

    asio::awaitable<void> write(asio::const_buffer buffer, error_code& ec) override
    {
        auto [error, count] = co_await m_socket.async_write(buffer, kAwait);
        (void)count;
        ec = error;
    }

    void close() override
    {
        error_code ec;
        auto& lowest = beast::get_lowest_layer(m_socket);
        lowest.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        lowest.close(ec);
    }

private:
    websocket::stream<NextLayer> m_socket;
};

} // namespace

template <typename NextLayer>
asio::awaitable<std::unique_ptr<Stream>> WebSocketStream::open(NextLayer next, const TransportOptions& options,
                                                               const std::string& defaultHost, error_code& ec)
{
    auto stream = std::make_unique<BeastStream<NextLayer>>(std::move(next));
    auto& socket = stream->socket();
    std::string host = defaultHost;
    for (const auto& [name, value] : options.headers) {
        if (isHost(name))
            host = value;
    }
    socket.set_option(websocket::stream_base::decorator([headers = options.headers](websocket::request_type& request) {
        request.set(beast::http::field::user_agent, "Go-http-client/1.1");
        for (const auto& [name, value] : headers) {
            if (!isHost(name))
                request.set(name, value);
        }
    }));
    socket.binary(true);
    socket.auto_fragment(false);
    auto [error] = co_await socket.async_handshake(host, options.path, kAwait);
    ec = error;
    if (ec)
        co_return nullptr;
    co_return stream;
}

template asio::awaitable<std::unique_ptr<Stream>>
WebSocketStream::open<asio::ip::tcp::socket>(asio::ip::tcp::socket, const TransportOptions&, const std::string&,
                                             error_code&);
template asio::awaitable<std::unique_ptr<Stream>> WebSocketStream::open<TlsSocket>(TlsSocket, const TransportOptions&,
                                                                                   const std::string&, error_code&);
template asio::awaitable<std::unique_ptr<Stream>>
WebSocketStream::open<StreamAdapter>(StreamAdapter, const TransportOptions&, const std::string&, error_code&);

} // namespace kelmora::engine
