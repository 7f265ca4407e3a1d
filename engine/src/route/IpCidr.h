#pragma once

#include <boost/asio/ip/address.hpp>

#include <optional>
#include <string>

namespace kelmora::engine {

// An address range written "10.0.0.0/8" or a bare address (a range of one).
class IpCidr {
public:
    static std::optional<IpCidr> parse(const std::string& text);
    [[nodiscard]] bool contains(const boost::asio::ip::address& address) const;

    // Not a public address: the private, loopback, link-local, multicast and unspecified ranges.
    static bool isPrivate(const boost::asio::ip::address& address);

private:
    boost::asio::ip::address m_network;
    unsigned m_prefix = 0;
};

} // namespace kelmora::engine
