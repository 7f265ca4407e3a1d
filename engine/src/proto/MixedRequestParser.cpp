#include "proto/MixedRequestParser.h"

#include "proto/SocksAddress.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

namespace kelmora::engine {

namespace {

constexpr std::size_t kMaxSocksField = 255;

bool iequals(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool validHost(const std::string& host)
{
    if (host.empty() || host.size() > 253)
        return false;
    return std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == ':';
    });
}

} // namespace

MixedRequestParser::Kind MixedRequestParser::detect(std::uint8_t firstByte)
{
    if (firstByte == 4)
        return Kind::Socks4;
    if (firstByte == 5)
        return Kind::Socks5;
    return Kind::Http;
}

ParseResult<Socks4Request> MixedRequestParser::parseSocks4(std::span<const std::uint8_t> data)
{
    using Result = ParseResult<Socks4Request>;
    if (data.size() < 8)
        return Result::needMore();
    if (data[0] != 4)
        return Result::failure("not a SOCKS4 request");
    if (data[1] != 1)
        return Result::failure("unsupported SOCKS4 command " + std::to_string(data[1]));
    Socks4Request request;
    request.destination.port = static_cast<std::uint16_t>(data[2] << 8 | data[3]);
    auto userEnd = std::find(data.begin() + 8, data.end(), 0);
    if (userEnd == data.end())
        return data.size() > 8 + kMaxSocksField ? Result::failure("SOCKS4 user id too long") : Result::needMore();
    std::size_t consumed = static_cast<std::size_t>(userEnd - data.begin()) + 1;
    // SOCKS4a: an address 0.0.0.x with x != 0 means a domain name follows the user id.
    if (data[4] == 0 && data[5] == 0 && data[6] == 0 && data[7] != 0) {
        auto nameBegin = userEnd + 1;
        auto nameEnd = std::find(nameBegin, data.end(), 0);
        if (nameEnd == data.end())
            return data.size() > consumed + kMaxSocksField ? Result::failure("SOCKS4a domain too long")
                                                           : Result::needMore();
        request.destination.domain.assign(nameBegin, nameEnd);
        if (!validHost(request.destination.domain))
            return Result::failure("bad SOCKS4a domain");
        consumed = static_cast<std::size_t>(nameEnd - data.begin()) + 1;
    } else {
        boost::asio::ip::address_v4::bytes_type bytes{data[4], data[5], data[6], data[7]};
        request.destination.address = boost::asio::ip::address_v4(bytes);
    }
    return Result::done(std::move(request), consumed);
}

ParseResult<Socks5Greeting> MixedRequestParser::parseSocks5Greeting(std::span<const std::uint8_t> data)
{
    using Result = ParseResult<Socks5Greeting>;
    if (data.size() < 2)
        return Result::needMore();
    if (data[0] != 5)
        return Result::failure("not a SOCKS5 greeting");
    std::size_t count = data[1];
    if (count == 0)
        return Result::failure("SOCKS5 greeting offers no method");
    if (data.size() < 2 + count)
        return Result::needMore();
    Socks5Greeting greeting;
    greeting.noAuthOffered = std::find(data.begin() + 2, data.begin() + 2 + static_cast<long>(count), 0) !=
                             data.begin() + 2 + static_cast<long>(count);
    return Result::done(greeting, 2 + count);
}

ParseResult<Socks5Request> MixedRequestParser::parseSocks5Request(std::span<const std::uint8_t> data)
{
    using Result = ParseResult<Socks5Request>;
    if (data.size() < 4)
        return Result::needMore();
    if (data[0] != 5)
        return Result::failure("bad SOCKS5 request version");
    Socks5Request request;
    request.command = data[1];
    auto address = SocksAddress::parse(data.subspan(3));
    if (address.isError())
        return Result::failure(address.error);
    if (!address.isDone())
        return Result::needMore();
    request.destination = std::move(address.value);
    if (request.destination.isDomain() && !validHost(request.destination.domain))
        return Result::failure("bad SOCKS5 domain");
    return Result::done(std::move(request), 3 + address.consumed);
}

bool MixedRequestParser::splitHostPort(const std::string& text, std::string& host, std::uint16_t& port,
                                       std::uint16_t fallback)
{
    std::string_view rest = text;
    std::string_view portText;
    if (!rest.empty() && rest.front() == '[') {
        auto close = rest.find(']');
        if (close == std::string_view::npos)
            return false;
        host = std::string(rest.substr(1, close - 1));
        rest.remove_prefix(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return false;
            portText = rest.substr(1);
        }
    } else {
        auto colon = rest.rfind(':');
        if (colon != std::string_view::npos && rest.find(':') == colon) {
            host = std::string(rest.substr(0, colon));
            portText = rest.substr(colon + 1);
        } else {
            host = std::string(rest);
        }
    }
    if (host.empty() || !validHost(host))
        return false;
    if (portText.empty()) {
        port = fallback;
        return fallback != 0;
    }
    unsigned value = 0;
    auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
    if (ec != std::errc() || end != portText.data() + portText.size() || value == 0 || value > 65535)
        return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

ParseResult<HttpProxyRequest> MixedRequestParser::parseHttp(std::span<const std::uint8_t> data)
{
    using Result = ParseResult<HttpProxyRequest>;
    std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    auto end = text.find("\r\n\r\n");
    if (end == std::string_view::npos)
        return text.size() > kMaxHttpHead ? Result::failure("HTTP request head too large") : Result::needMore();
    if (end > kMaxHttpHead)
        return Result::failure("HTTP request head too large");
    std::string_view head = text.substr(0, end);
    auto lineEnd = head.find("\r\n");
    std::string_view requestLine = head.substr(0, lineEnd);
    HttpProxyRequest request;
    auto firstSpace = requestLine.find(' ');
    auto lastSpace = requestLine.rfind(' ');
    if (firstSpace == std::string_view::npos || firstSpace == lastSpace)
        return Result::failure("bad HTTP request line");
    request.method = std::string(requestLine.substr(0, firstSpace));
    request.target = std::string(requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1));
    request.version = std::string(requestLine.substr(lastSpace + 1));
    if (request.version != "HTTP/1.1" && request.version != "HTTP/1.0")
        return Result::failure("unsupported HTTP version");
    if (request.method.empty() || request.target.empty() ||
        !std::all_of(request.method.begin(), request.method.end(), [](char c) { return std::isupper(c) || c == '-'; }))
        return Result::failure("bad HTTP method");
    if (request.target.find_first_of(" \t") != std::string::npos)
        return Result::failure("bad HTTP request target");

    std::string_view rest = lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 2);
    while (!rest.empty()) {
        auto next = rest.find("\r\n");
        std::string_view line = rest.substr(0, next);
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 2);
        auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0 || line.find_first_of(" \t") < colon)
            return Result::failure("bad HTTP header line");
        request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
    }

    std::string host;
    std::uint16_t port = 0;
    if (request.method == "CONNECT") {
        request.isConnect = true;
        if (!splitHostPort(request.target, host, port, 0))
            return Result::failure("bad CONNECT target");
    } else {
        static constexpr std::string_view scheme = "http://";
        if (request.target.size() <= scheme.size() || !iequals(std::string_view(request.target).substr(0, 7), scheme))
            return Result::failure("not a proxy request (target is not an absolute http URL)");
        std::string_view afterScheme = std::string_view(request.target).substr(scheme.size());
        auto slash = afterScheme.find_first_of("/?");
        std::string authority(afterScheme.substr(0, slash));
        if (authority.find('@') != std::string::npos)
            return Result::failure("credentials in the request target");
        request.path = slash == std::string_view::npos ? "/" : std::string(afterScheme.substr(slash));
        if (request.path.front() == '?')
            request.path.insert(request.path.begin(), '/');
        if (!splitHostPort(authority, host, port, 80))
            return Result::failure("bad request target host");
    }
    request.destination = Destination::fromHost(host, port);
    return Result::done(std::move(request), end + 4);
}

std::string HttpProxyRequest::forwardHead() const
{
    std::string head = method + " " + path + " " + version + "\r\n";
    bool hasHost = false;
    for (const auto& [name, value] : headers) {
        if (iequals(name, "Proxy-Connection") || iequals(name, "Proxy-Authorization") || iequals(name, "Connection") ||
            iequals(name, "Keep-Alive"))
            continue;
        hasHost = hasHost || iequals(name, "Host");
        head += name + ": " + value + "\r\n";
    }
    if (!hasHost)
        head += "Host: " + (destination.port == 80 ? destination.host() : destination.toString()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    return head;
}

} // namespace kelmora::engine
