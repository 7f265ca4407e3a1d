#pragma once

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kelmora::engine {

// Just enough of the DNS wire format (RFC 1035) to ask for A/AAAA records and read the answers.
class DnsMessage {
public:
    static constexpr std::uint16_t kTypeA = 1;
    static constexpr std::uint16_t kTypeAaaa = 28;

    // False when the name cannot be encoded (an empty or over-long label).
    static bool buildQuery(std::uint16_t id, const std::string& name, std::uint16_t type,
                           std::vector<std::uint8_t>& out);
    // Reads the answer section of a response to query `id`; false when the message is malformed or not a reply.
    // `ttl` receives the smallest time-to-live among the address records.
    static bool parseAnswer(std::span<const std::uint8_t> message, std::uint16_t id,
                            std::vector<boost::asio::ip::address>& addresses, int& rcode, std::uint32_t& ttl);
};

} // namespace kelmora::engine
