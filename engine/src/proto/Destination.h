#pragma once

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <string>

namespace kelmora::engine {

// Where a connection is going: a domain name or an address, and a port.
struct Destination {
    std::string domain; // empty when the destination is an address
    boost::asio::ip::address address;
    std::uint16_t port = 0;

    [[nodiscard]] bool isDomain() const { return !domain.empty(); }
    [[nodiscard]] std::string host() const { return isDomain() ? domain : address.to_string(); }
    // "host:port", with brackets around an IPv6 address.
    [[nodiscard]] std::string toString() const
    {
        if (!isDomain() && address.is_v6())
            return "[" + address.to_string() + "]:" + std::to_string(port);
        return host() + ":" + std::to_string(port);
    }

    // Builds a destination from a host text: an address literal becomes an address, anything else a domain.
    static Destination fromHost(const std::string& host, std::uint16_t port)
    {
        Destination destination;
        destination.port = port;
        boost::system::error_code ec;
        std::string bare =
            host.size() > 2 && host.front() == '[' && host.back() == ']' ? host.substr(1, host.size() - 2) : host;
        auto address = boost::asio::ip::make_address(bare, ec);
        if (ec)
            destination.domain = host;
        else
            destination.address = address;
        return destination;
    }
};

} // namespace kelmora::engine
