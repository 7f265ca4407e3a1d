/*
 * Layers an encoding over an inner stream: reads pull raw bytes and pass them through decode, and
 * writes pass through encode before going out. Raw input gathers in m_input and decoded bytes wait
 * in m_plain until the reader takes them. Once set, m_ended and m_failed settle every later read
 * after m_plain is drained.
 */
#include "outbound/CodecStream.h"

#include "common/Log.h"

#include <boost/system/errc.hpp>

#include <cstring>

namespace kelmora::engine {

namespace {

constexpr std::size_t kReadSize = 32 * 1024;

} // namespace

void CodecStream::fail(const std::string& error)
{
    // Only the first failure is logged, though every later read reports it.
    if (!m_failed)
        logError(m_tag, error + "; connection closed");
    m_failed = true;
}

asio::awaitable<std::size_t> CodecStream::readSome(asio::mutable_buffer buffer, error_code& ec)
{
    for (;;) {
        if (m_plainOffset < m_plain.size()) {
            std::size_t count = std::min(buffer.size(), m_plain.size() - m_plainOffset);
            std::memcpy(buffer.data(), m_plain.data() + m_plainOffset, count);
            m_plainOffset += count;
            ec = {};
            co_return count;
        }
        m_plain.clear();
        m_plainOffset = 0;
        if (m_ended) {
            ec = asio::error::eof;
            co_return 0;
        }
        if (m_failed) {
            ec = boost::system::errc::make_error_code(boost::system::errc::bad_message);
            co_return 0;
        }
        // Drops what decode used and keeps the start of an unfinished chunk: with 100 bytes held
        // and 70 consumed, 30 move to the front and the next read lands behind them.
        if (m_inputOffset > 0) {
            m_input.erase(m_input.begin(), m_input.begin() + static_cast<long>(m_inputOffset));
            m_inputOffset = 0;
        }
        std::size_t held = m_input.size();
        m_input.resize(held + kReadSize);
        error_code readError;
        std::size_t count = co_await m_inner->readSome(asio::buffer(m_input.data() + held, kReadSize), readError);
        m_input.resize(held + count);
        std::size_t consumed = 0;
        std::string error;
        if (!decode(m_input, consumed, m_plain, m_ended, error)) {
            // Looping back delivers anything already decoded before the error is returned.
            fail(error);
            continue;
        }
        m_inputOffset = consumed;
        // An error that comes with bytes, or while plain data waits, is not returned now; the
        // inner stream has to report it again on a later read.
        if (readError && count == 0 && m_plain.empty()) {
            if (readError == asio::error::eof && m_input.size() > m_inputOffset)
                fail("the server's stream ends inside a chunk");
            else if (readError == asio::error::eof)
                m_ended = true;
            if (!m_failed && !m_ended) {
                ec = readError;
                co_return 0;
            }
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
