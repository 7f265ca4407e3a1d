#include "outbound/SimpleOutbounds.h"

#include "transport/Dialer.h"

namespace kelmora::engine {

asio::awaitable<std::unique_ptr<Stream>> DirectOutbound::dial(const Destination& destination, error_code& ec)
{
    co_return co_await Dialer::connect(m_resolver, destination.host(), destination.port, ec);
}

asio::awaitable<std::unique_ptr<Stream>> BlockOutbound::dial(const Destination&, error_code& ec)
{
    ec = asio::error::access_denied;
    co_return nullptr;
}

asio::awaitable<std::unique_ptr<Stream>> DnsOutbound::dial(const Destination&, error_code& ec)
{
    ec = asio::error::operation_not_supported;
    co_return nullptr;
}

} // namespace kelmora::engine
