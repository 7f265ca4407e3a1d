#include "transport/Datagrams.h"

#include <vector>

namespace kelmora::engine {

asio::awaitable<error_code> receiveDatagrams(asio::ip::udp::socket& socket, std::function<bool()> stopped,
                                             DatagramHandler handler)
{
    std::vector<std::uint8_t> buffer(65536);
    while (!stopped()) {
        asio::ip::udp::endpoint sender;
        auto [ec, count] = co_await socket.async_receive_from(asio::buffer(buffer), sender, kAwait);
        if (stopped())
            break;
        if (ec == asio::error::connection_refused || ec == asio::error::connection_reset ||
            ec == asio::error::message_size)
            continue;
        if (ec)
            co_return ec;
        handler(sender, std::span<const std::uint8_t>(buffer.data(), count));
    }
    co_return error_code();
}

asio::ip::address unmappedAddress(const asio::ip::address& address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address;
}

} // namespace kelmora::engine
