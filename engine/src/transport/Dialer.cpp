#include "transport/Dialer.h"

#include "dns/DnsResolver.h"
#include "transport/Deadline.h"
#include "transport/SocketMark.h"

#include <boost/asio/this_coro.hpp>

namespace kelmora::engine {

asio::awaitable<std::unique_ptr<TcpStream>> Dialer::connect(DnsResolver& resolver, const std::string& host,
                                                            std::uint16_t port, error_code& ec)
{
    auto executor = co_await asio::this_coro::executor;
    std::vector<asio::ip::address> addresses;
    auto literal = asio::ip::make_address(host, ec);
    if (!ec) {
        addresses.push_back(literal);
    } else {
        addresses = co_await resolver.resolve(host, ec);
        if (ec)
            co_return nullptr;
    }
    asio::ip::tcp::socket socket(executor);
    Deadline deadline(executor, kConnectTimeout, [&socket] {
        error_code ignored;
        socket.close(ignored);
    });
    for (const auto& address : addresses) {
        error_code ignored;
        socket.close(ignored);
        socket.open(address.is_v4() ? asio::ip::tcp::v4() : asio::ip::tcp::v6(), ec);
        if (!ec && !SocketMark::apply(socket))
            ec = error_code(errno, asio::error::get_system_category());
        if (ec)
            continue;
        auto [error] = co_await socket.async_connect({address, port}, kAwait);
        ec = error;
        if (deadline.expired()) {
            ec = asio::error::timed_out;
            co_return nullptr;
        }
        if (!ec)
            break;
    }
    if (ec)
        co_return nullptr;
    socket.set_option(asio::ip::tcp::no_delay(true), ec);
    ec = {};
    co_return std::make_unique<TcpStream>(std::move(socket));
}

} // namespace kelmora::engine
