#include "proto/DnsMessage.h"

#include <algorithm>
#include <cstdint>

namespace kelmora::engine {

namespace {

bool skipName(std::span<const std::uint8_t> message, std::size_t& offset)
{
    for (int labels = 0; labels < 128; ++labels) {
        if (offset >= message.size())
            return false;
        std::uint8_t length = message[offset];
        if ((length & 0xc0) == 0xc0) {
            offset += 2;
            return offset <= message.size();
        }
        if (length & 0xc0)
            return false;
        offset += 1 + length;
        if (length == 0)
            return offset <= message.size();
    }
    return false;
}

std::uint16_t u16(std::span<const std::uint8_t> message, std::size_t offset)
{
    return static_cast<std::uint16_t>(message[offset] << 8 | message[offset + 1]);
}

} // namespace

bool DnsMessage::buildQuery(std::uint16_t id, const std::string& name, std::uint16_t type,
                            std::vector<std::uint8_t>& out)
{
    out = {static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
    std::size_t start = 0;
    std::string trimmed = !name.empty() && name.back() == '.' ? name.substr(0, name.size() - 1) : name;
    if (trimmed.empty() || trimmed.size() > 253)
        return false;
    while (start <= trimmed.size()) {
        std::size_t dot = trimmed.find('.', start);
        if (dot == std::string::npos)
            dot = trimmed.size();
        std::size_t length = dot - start;
        if (length == 0 || length > 63)
            return false;
        out.push_back(static_cast<std::uint8_t>(length));
        out.insert(out.end(), trimmed.begin() + static_cast<long>(start), trimmed.begin() + static_cast<long>(dot));
        start = dot + 1;
    }
    out.push_back(0);
    out.push_back(static_cast<std::uint8_t>(type >> 8));
    out.push_back(static_cast<std::uint8_t>(type));
    out.push_back(0);
    out.push_back(1);
    return true;
}

bool DnsMessage::parseAnswer(std::span<const std::uint8_t> message, std::uint16_t id,
                             std::vector<boost::asio::ip::address>& addresses, int& rcode, std::uint32_t& ttl)
{
    ttl = UINT32_MAX;
    if (message.size() < 12 || u16(message, 0) != id || !(message[2] & 0x80))
        return false;
    rcode = message[3] & 0x0f;
    std::size_t questions = u16(message, 4);
    std::size_t answers = u16(message, 6);
    std::size_t offset = 12;
    for (std::size_t i = 0; i < questions; ++i) {
        if (!skipName(message, offset) || offset + 4 > message.size())
            return false;
        offset += 4;
    }
    for (std::size_t i = 0; i < answers; ++i) {
        if (!skipName(message, offset) || offset + 10 > message.size())
            return false;
        std::uint16_t type = u16(message, offset);
        std::uint32_t recordTtl = static_cast<std::uint32_t>(u16(message, offset + 4)) << 16 | u16(message, offset + 6);
        std::size_t length = u16(message, offset + 8);
        offset += 10;
        if (offset + length > message.size())
            return false;
        if (type == kTypeA && length == 4) {
            boost::asio::ip::address_v4::bytes_type bytes;
            std::copy_n(message.begin() + static_cast<long>(offset), 4, bytes.begin());
            addresses.emplace_back(boost::asio::ip::address_v4(bytes));
            ttl = std::min(ttl, recordTtl);
        } else if (type == kTypeAaaa && length == 16) {
            boost::asio::ip::address_v6::bytes_type bytes;
            std::copy_n(message.begin() + static_cast<long>(offset), 16, bytes.begin());
            addresses.emplace_back(boost::asio::ip::address_v6(bytes));
            ttl = std::min(ttl, recordTtl);
        }
        offset += length;
    }
    return true;
}

} // namespace kelmora::engine
