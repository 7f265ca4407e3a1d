#pragma once

#include "outbound/PacketConn.h"

#include <memory>
#include <string>
#include <vector>

namespace kelmora::engine {

// Datagrams carried inside one proxy stream (VLESS, VMess and Trojan UDP). Subclasses frame and unframe the packets;
// this class reads the stream and delivers them. Malformed server data closes the path with one log line.
class StreamPacketConn : public PacketConn, public std::enable_shared_from_this<StreamPacketConn> {
public:
    using Emit = std::function<void(const Destination& source, std::span<const std::uint8_t> payload)>;

    StreamPacketConn(asio::any_io_executor executor, std::unique_ptr<Stream> stream, std::string tag);

    void start(Receiver receiver) override;
    asio::awaitable<void> send(const Destination& destination, std::span<const std::uint8_t> payload,
                               error_code& ec) override;
    void close() override;

protected:
    // Appends the framed datagram; false when this framing cannot carry it (too large).
    virtual bool encode(const Destination& destination, std::span<const std::uint8_t> payload,
                        std::vector<std::uint8_t>& out) = 0;
    // Consumes whole packets of `input`, handing each to `emit`; false with `error` for malformed data.
    virtual bool decode(std::span<const std::uint8_t> input, std::size_t& consumed, const Emit& emit,
                        std::string& error) = 0;

private:
    asio::awaitable<void> readLoop();

    asio::any_io_executor m_executor;
    std::unique_ptr<Stream> m_stream;
    std::string m_tag;
    Receiver m_receiver;
    std::vector<std::uint8_t> m_output;
    bool m_closed = false;
};

} // namespace kelmora::engine
