#include "transport/HttpStream.h"

#include "transport/HttpResponseHead.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

namespace kelmora::engine {

HttpStream::HttpStream(std::unique_ptr<Stream> inner, const TransportOptions& options, const std::string& host)
    : m_inner(std::move(inner))
{
    std::string chosen = host;
    if (!options.hosts.empty()) {
        unsigned char pick = 0;
        RAND_bytes(&pick, 1);
        chosen = options.hosts[pick % options.hosts.size()];
    }
    m_requestHead = options.method + " " + options.path + " HTTP/1.1\r\nHost: " + chosen + "\r\n";
    for (const auto& [name, value] : options.headers)
        m_requestHead += name + ": " + value + "\r\n";
    m_requestHead += "\r\n";
}

asio::awaitable<void> HttpStream::write(asio::const_buffer buffer, error_code& ec)
{
    if (m_requestHead.empty()) {
        co_await m_inner->write(buffer, ec);
        co_return;
    }
    std::string first = std::move(m_requestHead);
    m_requestHead.clear();
    first.append(static_cast<const char*>(buffer.data()), buffer.size());
    co_await m_inner->write(asio::buffer(first), ec);
}

asio::awaitable<std::size_t> HttpStream::readSome(asio::mutable_buffer buffer, error_code& ec)
{
    if (!m_headRead) {
        if (!co_await HttpResponseHead::read(*m_inner, 200, m_pending, ec))
            co_return 0;
        m_headRead = true;
    }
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
