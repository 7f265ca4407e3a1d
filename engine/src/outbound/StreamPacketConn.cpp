#include "outbound/StreamPacketConn.h"

#include "common/Log.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace kelmora::engine {

StreamPacketConn::StreamPacketConn(asio::any_io_executor executor, std::unique_ptr<Stream> stream, std::string tag)
    : m_executor(std::move(executor)), m_stream(std::move(stream)), m_tag(std::move(tag))
{
}

void StreamPacketConn::start(Receiver receiver)
{
    m_receiver = std::move(receiver);
    asio::co_spawn(
        m_executor, [self = shared_from_this()]() { return self->readLoop(); }, asio::detached);
}

asio::awaitable<void> StreamPacketConn::send(const Destination& destination, std::span<const std::uint8_t> payload,
                                             error_code& ec)
{
    if (m_closed) {
        ec = asio::error::operation_aborted;
        co_return;
    }
    m_output.clear();
    if (!encode(destination, payload, m_output)) {
        ec = asio::error::message_size;
        co_return;
    }
    co_await m_stream->write(asio::buffer(m_output), ec);
}

void StreamPacketConn::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_stream->close();
}

asio::awaitable<void> StreamPacketConn::readLoop()
{
    auto self = shared_from_this();
    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> chunk(32 * 1024);
    Emit emit = [this](const Destination& source, std::span<const std::uint8_t> payload) {
        if (!m_closed && m_receiver)
            m_receiver(source, payload);
    };
    while (!m_closed) {
        error_code ec;
        std::size_t count = co_await m_stream->readSome(asio::buffer(chunk), ec);
        if (m_closed)
            break;
        if (count == 0) {
            if (ec != asio::error::eof && ec != asio::error::operation_aborted)
                logDebug(m_tag, "UDP stream ended: " + ec.message());
            break;
        }
        input.insert(input.end(), chunk.begin(), chunk.begin() + static_cast<long>(count));
        std::size_t consumed = 0;
        std::string error;
        if (!decode(input, consumed, emit, error)) {
            logError(m_tag, error + "; UDP stream closed");
            break;
        }
        input.erase(input.begin(), input.begin() + static_cast<long>(consumed));
    }
    close();
    m_receiver = nullptr; // it holds the association: let it go
}

} // namespace kelmora::engine
