#pragma once

#include "transport/Stream.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kelmora::engine {

// A stream whose bytes are transformed on the way (a proxy protocol's encryption and framing). Subclasses say how
// to encode and decode; this class does the buffering. Malformed data from the server ends the stream with
// bad_message and one log line.
//
// What arrives is opened straight into the reader's buffer: a read hands over every whole unit that fits there, and
// only a unit larger than the reader's buffer goes through a buffer of this stream's own.
class CodecStream : public Stream {
public:
    // The largest plaintext of one unit that any of the protocols can announce (a u16 length).
    static constexpr std::size_t kMaxUnitPayload = std::size_t{64} * 1024;

    CodecStream(std::unique_ptr<Stream> inner, std::string tag) : m_inner(std::move(inner)), m_tag(std::move(tag)) {}

    asio::awaitable<std::size_t> readSome(asio::mutable_buffer buffer, error_code& ec) override;
    asio::awaitable<void> write(asio::const_buffer buffer, error_code& ec) override;
    asio::awaitable<bool> shutdownWrite() override;
    void close() override { m_inner->close(); }

protected:
    virtual void encode(std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& out) = 0;
    // The marker that tells the server no more data follows; false when the protocol has none.
    virtual bool encodeEnd(std::vector<std::uint8_t>&) { return false; }
    // Consumes whole units of `input` whose plaintext fits into `out` (from its start; `produced` bytes written)
    // and stops at the first that does not; false with `error` when the server's data is malformed.
    virtual bool decode(std::span<const std::uint8_t> input, std::size_t& consumed, std::span<std::uint8_t> out,
                        std::size_t& produced, bool& ended, std::string& error) = 0;

    Stream& inner() { return *m_inner; }

private:
    void fail(const std::string& error);
    // Decodes held input into `out`; false once the stream has failed.
    bool decodeHeld(std::span<std::uint8_t> out, std::size_t& produced);
    // Room behind the held bytes for the next read: the buffer made, grown, or its held bytes moved to the front.
    void makeRoom();
    void resizeInput(std::size_t capacity);

    std::unique_ptr<Stream> m_inner;
    std::string m_tag;
    // Received bytes not yet decoded: [m_inputBegin, m_inputEnd) of m_input.
    std::unique_ptr<std::uint8_t[]> m_input;
    std::size_t m_inputCapacity = 0;
    std::size_t m_inputBegin = 0;
    std::size_t m_inputEnd = 0;
    // The plaintext of a unit too large for the reader's buffer, handed over in pieces.
    std::unique_ptr<std::uint8_t[]> m_plain;
    std::size_t m_plainSize = 0;
    std::size_t m_plainOffset = 0;
    std::vector<std::uint8_t> m_output;
    bool m_ended = false;
    bool m_failed = false;
};

} // namespace kelmora::engine
