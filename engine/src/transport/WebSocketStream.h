#pragma once

#include "config/Config.h"
#include "transport/Stream.h"

#include <boost/asio/steady_timer.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelmora::engine {

// A WebSocket client session (RFC 6455) over any Stream (TCP, either TLS client, HTTP through a proxy): binary
// messages, one masked frame per write. The upgrade request carries the document's path and headers; Host comes
// from the headers, else server:port; the server's Sec-WebSocket-Accept is checked.
//
// A server that sends small frames still gives the reader large pieces: a read with a buffer of at least 64 KiB
// takes what the carrier has straight into that buffer and strips the frame headers in place, so the payload is
// copied only by the carrier itself; a smaller buffer is filled from 64 KiB read into our own, the payload of every
// frame there as far as it goes. Pings are answered, a close is answered and ends the stream.
class WebSocketStream final : public Stream {
public:
    static asio::awaitable<std::unique_ptr<Stream>> open(std::unique_ptr<Stream> next, const TransportOptions& options,
                                                         const std::string& defaultHost, error_code& ec);

    ~WebSocketStream() override;
    WebSocketStream(const WebSocketStream&) = delete;
    WebSocketStream& operator=(const WebSocketStream&) = delete;

    asio::awaitable<std::size_t> readSome(asio::mutable_buffer buffer, error_code& ec) override;
    asio::awaitable<void> write(asio::const_buffer buffer, error_code& ec) override;
    void close() override { m_next->close(); }

    static constexpr std::size_t kReadSize = 64 * 1024;
    // Payloads of control frames are at most this long (RFC 6455 5.5).
    static constexpr std::size_t kMaxControlPayload = 125;

private:
    WebSocketStream(std::unique_ptr<Stream> next, const asio::any_io_executor& executor);

    enum class Parse { Data, NeedMore, Control, Failed };
    // Reads the frame header at `data`; a control frame is taken whole. Sets `consumed` to the bytes taken.
    Parse parseFrame(const std::uint8_t* data, std::size_t available, std::size_t& consumed);
    // Turns the `size` bytes from the carrier at `data` into payload at its start, frame headers taken out and
    // control frames handled; an incomplete header at the end is kept. Returns the payload's size.
    std::size_t unframe(std::uint8_t* data, std::size_t size);
    // Keeps `size` bytes from the carrier for the next read.
    void hold(const std::uint8_t* data, std::size_t size);
    // Moves what is kept to the front of m_input and makes room there for `size` bytes more.
    void makeRoom(std::size_t size);
    [[nodiscard]] std::size_t held() const { return m_inputEnd - m_inputStart; }
    void appendFrame(std::uint8_t opcode, const std::uint8_t* payload, std::size_t size,
                     std::vector<std::uint8_t>& out);
    // Sends `frame` and any queued control frames; one sender at a time.
    asio::awaitable<void> send(std::vector<std::uint8_t>& frame, error_code& ec);
    std::uint32_t nextMask();

    std::unique_ptr<Stream> m_next;
    // Bytes from the carrier not yet handed over: what followed the upgrade's answer, an incomplete frame header
    // left at the end of a read, or what a reader with a small buffer has not taken yet.
    std::unique_ptr<std::uint8_t[]> m_input;
    std::size_t m_inputCapacity = 0;
    std::size_t m_inputStart = 0;
    std::size_t m_inputEnd = 0;
    std::uint64_t m_payloadLeft = 0; // of the data frame being read
    bool m_closed = false;
    bool m_failed = false;
    std::vector<std::uint8_t> m_control; // control frames (pong, close) waiting for the writer
    std::vector<std::uint8_t> m_frame;
    bool m_sending = false;
    asio::steady_timer m_sent;
    std::array<std::uint8_t, 256> m_masks{};
    std::size_t m_maskOffset = 256;
};

} // namespace kelmora::engine
