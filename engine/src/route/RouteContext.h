#pragma once

#include "common/Text.h"
#include "proto/Destination.h"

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
    std::string domain;   // lower-case; the sniffed name when there is one, else the requested name
    std::optional<boost::asio::ip::address> address; // only when the destination is an address
    std::uint16_t port = 0;
    std::string processPath; // the full path of the program that owns the flow; empty when unknown

    // The context for a connection to `destination`: the requested name in lower case, unless sniffing found one.
    static RouteContext of(const std::string& inbound, const std::string& network, const Destination& destination,
                           const std::string& protocol, const std::string& sniffedDomain = {})
    {
        RouteContext context;
        context.inbound = inbound;
        context.network = network;
        context.protocol = protocol;
        context.domain = !sniffedDomain.empty() ? sniffedDomain : asciiLower(destination.domain);
        if (!destination.isDomain())
            context.address = destination.address;
        context.port = destination.port;
        return context;
    }
};

} // namespace kelmora::engine
