#pragma once

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace kelmora::engine {

// What a rule may look at for one connection.
struct RouteContext {
    std::string inbound;
    std::string network = "tcp";
    std::string protocol; // sniffed; empty when unknown
    std::string domain; // lower-case; the sniffed name when there is one, else the requested name
    std::optional<boost::asio::ip::address> address; // only when the destination is an address
    std::uint16_t port = 0;
};

} // namespace kelmora::engine
