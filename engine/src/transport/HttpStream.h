#pragma once

#include "config/Config.h"
#include "transport/Stream.h"

#include <memory>
#include <string>
#include <vector>

namespace kelmora::engine {

// The HTTP transport without TLS (HTTP/1.1): the request line and headers go out with the first payload, with no
// length; the answer is "HTTP/1.1 200" and a head, then the raw stream.
class HttpStream final : public Stream {
public:
    HttpStream(std::unique_ptr<Stream> inner, const TransportOptions& options, const std::string& host);

    asio::awaitable<std::size_t> readSome(asio::mutable_buffer buffer, error_code& ec) override;
    asio::awaitable<void> write(asio::const_buffer buffer, error_code& ec) override;
    asio::awaitable<bool> shutdownWrite() override { return m_inner->shutdownWrite(); }
    void close() override { m_inner->close(); }

private:
    std::unique_ptr<Stream> m_inner;
    std::string m_requestHead; // sent with the first write, then cleared
    bool m_headRead = false;
    std::vector<std::uint8_t> m_pending;
};

} // namespace kelmora::engine
