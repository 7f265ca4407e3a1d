#pragma once

#include "transport/Stream.h"

#include <memory>
#include <string>
#include <vector>

namespace kelmora::engine {

// A stream whose bytes are transformed on the way (a proxy protocol's encryption and framing). Subclasses say how
// to encode and decode; this class does the buffering. Malformed data from the server ends the stream with
// bad_message and one log line.
class CodecStream : public Stream {
public:
    CodecStream(std::unique_ptr<Stream> inner, std::string tag) : m_inner(std::move(inner)), m_tag(std::move(tag)) {}

    asio::awaitable<std::size_t> readSome(asio::mutable_buffer buffer, error_code& ec) override;
    asio::awaitable<void> write(asio::const_buffer buffer, error_code& ec) override;
    asio::awaitable<bool> shutdownWrite() override;
    void close() override { m_inner->close(); }

protected:
    virtual void encode(std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& out) = 0;
    // The marker that tells the server no more data follows; false when the protocol has none.
    virtual bool encodeEnd(std::vector<std::uint8_t>&) { return false; }
    // Consumes whole units of `input`; false with `error` when the server's data is malformed.
    virtual bool decode(std::span<const std::uint8_t> input, std::size_t& consumed, std::vector<std::uint8_t>& out,
                        bool& ended, std::string& error) = 0;

    Stream& inner() { return *m_inner; }

private:
    void fail(const std::string& error);

    std::unique_ptr<Stream> m_inner;
    std::string m_tag;
    std::vector<std::uint8_t> m_input;
    std::size_t m_inputOffset = 0;
    std::vector<std::uint8_t> m_plain;
    std::size_t m_plainOffset = 0;
    std::vector<std::uint8_t> m_output;
    bool m_ended = false;
    bool m_failed = false;
};

} // namespace kelmora::engine
