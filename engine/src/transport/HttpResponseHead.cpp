#include "transport/HttpResponseHead.h"

#include <boost/system/errc.hpp>

#include <string_view>

namespace kelmora::engine {

int HttpResponseHead::status(std::string_view head)
{
    if (head.size() < 12 || (head.substr(0, 9) != "HTTP/1.1 " && head.substr(0, 9) != "HTTP/1.0 "))
        return -1;
    int code = 0;
    for (std::size_t i = 9; i < 12; ++i) {
        if (head[i] < '0' || head[i] > '9')
            return -1;
        code = code * 10 + (head[i] - '0');
    }
    return code;
}

asio::awaitable<bool> HttpResponseHead::read(Stream& stream, int expectedStatus, std::vector<std::uint8_t>& rest,
                                             error_code& ec, std::string* headOut)
{
    std::string head;
    char chunk[1024];
    for (;;) {
        std::size_t count = co_await stream.readSome(asio::buffer(chunk), ec);
        head.append(chunk, count);
        auto end = head.find("\r\n\r\n");
        if (end != std::string::npos) {
            if (status(head) != expectedStatus) {
                ec = boost::system::errc::make_error_code(boost::system::errc::protocol_error);
                co_return false;
            }
            rest.assign(head.begin() + static_cast<long>(end + 4), head.end());
            if (headOut != nullptr)
                headOut->assign(head, 0, end);
            ec = {};
            co_return true;
        }
        if (ec)
            co_return false;
        if (head.size() > kMaxHead) {
            ec = boost::system::errc::make_error_code(boost::system::errc::protocol_error);
            co_return false;
        }
    }
}

} // namespace kelmora::engine
