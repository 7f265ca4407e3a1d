#include "route/IpCidr.h"

#include <array>
#include <charconv>

namespace kelmora::engine {

namespace {

template <std::size_t N>
bool prefixEqual(const std::array<unsigned char, N>& a, const std::array<unsigned char, N>& b, unsigned prefix)
{
    for (std::size_t i = 0; i < N && prefix > 0; ++i) {
        unsigned bits = prefix >= 8 ? 8 : prefix;
        auto mask = static_cast<unsigned char>(0xff << (8 - bits));
        if ((a[i] & mask) != (b[i] & mask))
            return false;
        prefix -= bits;
    }
    return true;
}

} // namespace

std::optional<IpCidr> IpCidr::parse(const std::string& text)
{
    auto slash = text.find('/');
    boost::system::error_code ec;
    IpCidr cidr;
    cidr.m_network = boost::asio::ip::make_address(text.substr(0, slash), ec);
    if (ec)
        return std::nullopt;
    unsigned maximum = cidr.m_network.is_v4() ? 32 : 128;
    cidr.m_prefix = maximum;
    if (slash != std::string::npos) {
        const char* begin = text.data() + slash + 1;
        const char* end = text.data() + text.size();
        auto [last, error] = std::from_chars(begin, end, cidr.m_prefix);
        if (error != std::errc() || last != end || begin == end || cidr.m_prefix > maximum)
            return std::nullopt;
    }
    return cidr;
}

bool IpCidr::contains(const boost::asio::ip::address& input) const
{
    boost::asio::ip::address address = input;
    if (address.is_v6() && address.to_v6().is_v4_mapped() && m_network.is_v4())
        address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    if (address.is_v4() != m_network.is_v4())
        return false;
    if (address.is_v4())
        return prefixEqual(address.to_v4().to_bytes(), m_network.to_v4().to_bytes(), m_prefix);
    return prefixEqual(address.to_v6().to_bytes(), m_network.to_v6().to_bytes(), m_prefix);
}

bool IpCidr::isPrivate(const boost::asio::ip::address& address)
{
    static const std::array<IpCidr, 14> ranges = [] {
        std::array<const char*, 14> texts{"10.0.0.0/8",     "172.16.0.0/12", "192.168.0.0/16", "127.0.0.0/8",
                                          "169.254.0.0/16", "224.0.0.0/4",   "0.0.0.0/32",     "255.255.255.255/32",
                                          "fc00::/7",       "::1/128",       "fe80::/10",      "ff00::/8",
                                          "::/128",         "ff01::/16"};
        std::array<IpCidr, 14> result;
        for (std::size_t i = 0; i < texts.size(); ++i)
            result[i] = *parse(texts[i]);
        return result;
    }();
    for (const IpCidr& range : ranges) {
        if (range.contains(address))
            return true;
    }
    return false;
}

} // namespace kelmora::engine
