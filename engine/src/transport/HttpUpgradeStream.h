#pragma once

#include "config/Config.h"
#include "transport/Stream.h"

#include <memory>
#include <string>
#include <vector>

namespace kelmora::engine {

// The HTTP upgrade transport: "GET path" with "Connection: Upgrade" and "Upgrade: websocket", a 101 answer,
// then the raw stream with no framing.
class HttpUpgradeStream final : public Stream {
public:
    static constexpr std::size_t kMaxResponseHead = 8192;

    static asio::awaitable<std::unique_ptr<Stream>> open(std::unique_ptr<Stream> inner, const TransportOptions& options,
                                                         const std::string& host, error_code& ec);

    asio::awaitable<std::size_t> readSome(asio::mutable_buffer buffer, error_code& ec) override;
    asio::awaitable<void> write(asio::const_buffer buffer, error_code& ec) override
    {
        co_await m_inner->write(buffer, ec);
    }
    asio::awaitable<bool> shutdownWrite() override { return m_inner->shutdownWrite(); }
    void close() override { m_inner->close(); }

private:
    explicit HttpUpgradeStream(std::unique_ptr<Stream> inner) : m_inner(std::move(inner)) {}

    std::unique_ptr<Stream> m_inner;
    std::vector<std::uint8_t> m_pending; // bytes that came with the response head
};

} // namespace kelmora::engine
