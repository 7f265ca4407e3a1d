#pragma once

#include "transport/Stream.h"

#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <functional>
#include <span>

namespace kelmora::engine {

using DatagramHandler =
    std::function<void(const asio::ip::udp::endpoint& sender, std::span<const std::uint8_t> datagram)>;

// Hands every datagram that arrives on `socket` to `handler` until `stopped()` says so or the socket fails for good.
// Errors that leave a UDP socket usable (ICMP answers to earlier datagrams, a cut-off datagram) are skipped. Gives
// the error that ended it; none when `stopped()` did.
asio::awaitable<error_code> receiveDatagrams(asio::ip::udp::socket& socket, std::function<bool()> stopped,
                                             DatagramHandler handler);

// An IPv4 address that arrived as IPv4-mapped IPv6, as plain IPv4; any other address as it is.
asio::ip::address unmappedAddress(const asio::ip::address& address);

} // namespace kelmora::engine
