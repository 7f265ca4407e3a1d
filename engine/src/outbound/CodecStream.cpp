#include "outbound/CodecStream.h"

#include "common/Log.h"

#include <boost/system/errc.hpp>

#include <cstring>

namespace kelmora::engine {

namespace {

// A connection starts with room for one small unit; one whose reads fill it (a bulk transfer) moves to the large
// buffer, which holds a partial unit of the largest size and still takes in more than the reader's 64 KiB at once.
constexpr std::size_t kSmallInput = std::size_t{16} * 1024 + 64;
constexpr std::size_t kBulkInput = std::size_t{320} * 1024;
// Held bytes move to the front once less than this is free behind them.
constexpr std::size_t kMinRead = std::size_t{32} * 1024;

} // namespace

void CodecStream::fail(const std::string& error)
{
    // Only the first failure is logged, though every later read reports it.
    if (!m_failed)
        logError(m_tag, error + "; connection closed");
    m_failed = true;
}

bool CodecStream::decodeHeld(std::span<std::uint8_t> out, std::size_t& produced)
{
    std::size_t consumed = 0;
    std::string error;
    bool ok =
        decode({m_input.get() + m_inputBegin, m_inputEnd - m_inputBegin}, consumed, out, produced, m_ended, error);
    m_inputBegin += consumed;
    if (!ok)
        fail(error);
    return ok;
}

void CodecStream::resizeInput(std::size_t capacity)
{
    std::size_t held = m_inputEnd - m_inputBegin;
    auto input = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    if (held > 0)
        std::memcpy(input.get(), m_input.get() + m_inputBegin, held);
    m_input = std::move(input);
    m_inputCapacity = capacity;
    m_inputBegin = 0;
    m_inputEnd = held;
}

void CodecStream::makeRoom()
{
    std::size_t held = m_inputEnd - m_inputBegin;
    if (!m_input) {
        resizeInput(kSmallInput);
    } else if (held == m_inputCapacity) {
        // One unit larger than the small buffer.
        resizeInput(kBulkInput);
    } else if (held == 0 || m_inputCapacity - m_inputEnd < kMinRead) {
        if (held > 0)
            std::memmove(m_input.get(), m_input.get() + m_inputBegin, held);
        m_inputBegin = 0;
        m_inputEnd = held;
    }
}

asio::awaitable<std::size_t> CodecStream::readSome(asio::mutable_buffer buffer, error_code& ec)
{
    std::span<std::uint8_t> out(static_cast<std::uint8_t*>(buffer.data()), buffer.size());
    for (;;) {
        if (m_plainOffset < m_plainSize) {
            std::size_t count = std::min(out.size(), m_plainSize - m_plainOffset);
            std::memcpy(out.data(), m_plain.get() + m_plainOffset, count);
            m_plainOffset += count;
            ec = {};
            co_return count;
        }
        if (m_failed) {
            ec = boost::system::errc::make_error_code(boost::system::errc::bad_message);
            co_return 0;
        }
        if (m_inputBegin < m_inputEnd && !m_ended) {
            std::size_t produced = 0;
            bool ok = decodeHeld(out, produced);
            if (produced > 0) {
                ec = {};
                co_return produced;
            }
            if (!ok)
                continue;
            // Nothing fitted: either the next unit is incomplete, or its plaintext is larger than the reader's
            // buffer and goes through ours.
            if (!m_ended && m_inputBegin < m_inputEnd) {
                if (!m_plain)
                    m_plain = std::make_unique_for_overwrite<std::uint8_t[]>(kMaxUnitPayload);
                m_plainOffset = 0;
                m_plainSize = 0;
                ok = decodeHeld({m_plain.get(), kMaxUnitPayload}, m_plainSize);
                if (m_plainSize > 0 || !ok)
                    continue;
            }
        }
        if (m_ended) {
            ec = asio::error::eof;
            co_return 0;
        }
        makeRoom();
        std::size_t room = m_inputCapacity - m_inputEnd;
        error_code readError;
        std::size_t count = co_await m_inner->readSome(asio::buffer(m_input.get() + m_inputEnd, room), readError);
        m_inputEnd += count;
        if (count == room && m_inputCapacity < kBulkInput)
            resizeInput(kBulkInput); // a bulk transfer

        if (count == 0 && readError) {
            if (readError != asio::error::eof) {
                ec = readError;
                co_return 0;
            }
            if (m_inputBegin < m_inputEnd)
                fail("the server's stream ends inside a chunk");
            else
                m_ended = true;
        }
    }
}

asio::awaitable<void> CodecStream::write(asio::const_buffer buffer, error_code& ec)
{
    // m_output is reused and must stay untouched until the inner write completes, so writes and
    // shutdownWrite must not overlap.
    m_output.clear();
    encode({static_cast<const std::uint8_t*>(buffer.data()), buffer.size()}, m_output);
    co_await m_inner->write(asio::buffer(m_output), ec);
}

asio::awaitable<bool> CodecStream::shutdownWrite()
{
    m_output.clear();
    // Closing bytes, if the encoding has them, must go out before the inner stream's write side is
    // shut.
    if (encodeEnd(m_output)) {
        error_code ec;
        co_await m_inner->write(asio::buffer(m_output), ec);
        if (ec)
            co_return false;
    }
    co_return co_await m_inner->shutdownWrite();
}

} // namespace kelmora::engine
