#include "proto/SocksAddress.h"

#include <algorithm>

namespace kelmora::engine {

void SocksAddress::writeAddress(const Destination& destination, std::vector<std::uint8_t>& out, Style style)
{
    const bool socks = style == Style::Socks;
    if (destination.isDomain()) {
        out.push_back(socks ? 3 : 2);
        std::size_t length = std::min<std::size_t>(destination.domain.size(), 255);
        out.push_back(static_cast<std::uint8_t>(length));
        out.insert(out.end(), destination.domain.begin(), destination.domain.begin() + static_cast<long>(length));
    } else if (destination.address.is_v4()) {
        out.push_back(1);
        auto bytes = destination.address.to_v4().to_bytes();
        out.insert(out.end(), bytes.begin(), bytes.end());
    } else {
        out.push_back(socks ? 4 : 3);
        auto bytes = destination.address.to_v6().to_bytes();
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
}

void SocksAddress::write(const Destination& destination, std::vector<std::uint8_t>& out, Style style)
{
    writeAddress(destination, out, style);
    out.push_back(static_cast<std::uint8_t>(destination.port >> 8));
    out.push_back(static_cast<std::uint8_t>(destination.port & 0xff));
}

ParseResult<Destination> SocksAddress::parse(std::span<const std::uint8_t> data)
{
    using Result = ParseResult<Destination>;
    if (data.empty())
        return Result::needMore();
    Destination destination;
    std::size_t offset = 1;
    switch (data[0]) {
    case 1: {
        if (data.size() < 1 + 4 + 2)
            return Result::needMore();
        boost::asio::ip::address_v4::bytes_type bytes;
        std::copy_n(data.begin() + 1, 4, bytes.begin());
        destination.address = boost::asio::ip::address_v4(bytes);
        offset += 4;
        break;
    }
    case 3: {
        if (data.size() < 2)
            return Result::needMore();
        std::size_t length = data[1];
        if (length == 0)
            return Result::failure("empty domain name");
        if (data.size() < 2 + length + 2)
            return Result::needMore();
        destination.domain.assign(data.begin() + 2, data.begin() + 2 + static_cast<long>(length));
        offset += 1 + length;
        break;
    }
    case 4: {
        if (data.size() < 1 + 16 + 2)
            return Result::needMore();
        boost::asio::ip::address_v6::bytes_type bytes;
        std::copy_n(data.begin() + 1, 16, bytes.begin());
        destination.address = boost::asio::ip::address_v6(bytes);
        offset += 16;
        break;
    }
    default:
        return Result::failure("unknown address type " + std::to_string(data[0]));
    }
    destination.port = static_cast<std::uint16_t>(data[offset] << 8 | data[offset + 1]);
    return Result::done(std::move(destination), offset + 2);
}

} // namespace kelmora::engine
