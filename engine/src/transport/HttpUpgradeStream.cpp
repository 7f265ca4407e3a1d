#include "transport/HttpUpgradeStream.h"

#include "transport/HttpResponseHead.h"

#include <algorithm>
#include <cstring>

namespace kelmora::engine {

asio::awaitable<std::unique_ptr<Stream>> HttpUpgradeStream::open(std::unique_ptr<Stream> inner,
                                                                 const TransportOptions& options,
                                                                 const std::string& host, error_code& ec)
{
    std::string request = "GET " + options.path + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto& [name, value] : options.headers)
        request += name + ": " + value + "\r\n";
    request += "Connection: Upgrade\r\nUpgrade: websocket\r\nUser-Agent: Go-http-client/1.1\r\n\r\n";
    co_await inner->write(asio::buffer(request), ec);
    if (ec)
        co_return nullptr;
    std::unique_ptr<HttpUpgradeStream> stream(new HttpUpgradeStream(std::move(inner)));
    if (!co_await HttpResponseHead::read(*stream->m_inner, 101, stream->m_pending, ec))
        co_return nullptr;
    co_return stream;
}

asio::awaitable<std::size_t> HttpUpgradeStream::readSome(asio::mutable_buffer buffer, error_code& ec)
{
    if (!m_pending.empty()) {
        std::size_t count = std::min(buffer.size(), m_pending.size());
        std::memcpy(buffer.data(), m_pending.data(), count);
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(count));
        ec = {};
        co_return count;
    }
    co_return co_await m_inner->readSome(buffer, ec);
}

} // namespace kelmora::engine
