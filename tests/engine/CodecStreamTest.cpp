#include "outbound/CodecStream.h"
#include "proto/ShadowsocksDecoder.h"
#include "proto/ShadowsocksEncoder.h"
#include "proto/ShadowsocksKeys.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/errc.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace kelmora::engine {
namespace {

// The server's side of a connection as scripted bytes: each read hands over at most `piece` of them, then the end.
class ScriptedStream final : public Stream {
public:
    ScriptedStream(std::vector<std::uint8_t> bytes, std::size_t piece) : m_bytes(std::move(bytes)), m_piece(piece) {}

    asio::awaitable<std::size_t> readSome(asio::mutable_buffer buffer, error_code& ec) override
    {
        std::size_t count = std::min({buffer.size(), m_piece, m_bytes.size() - m_offset});
        std::memcpy(buffer.data(), m_bytes.data() + m_offset, count);
        m_offset += count;
        ec = count == 0 ? error_code(asio::error::eof) : error_code();
        co_return count;
    }
    asio::awaitable<void> write(asio::const_buffer, error_code& ec) override
    {
        ec = {};
        co_return;
    }
    void close() override {}

private:
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_piece;
    std::size_t m_offset = 0;
};

class ShadowsocksReader final : public CodecStream {
public:
    ShadowsocksReader(std::unique_ptr<Stream> inner, std::span<const std::uint8_t> key)
        : CodecStream(std::move(inner), "test"), m_decoder(AeadCipher::Kind::Aes128Gcm, key)
    {
    }

protected:
    void encode(std::span<const std::uint8_t>, std::vector<std::uint8_t>&) override {}
    bool decode(std::span<const std::uint8_t> input, std::size_t& consumed, std::span<std::uint8_t> out,
                std::size_t& produced, bool&, std::string& error) override
    {
        if (m_decoder.decode(input, consumed, out, produced))
            return true;
        error = "bad chunk";
        return false;
    }

private:
    ShadowsocksDecoder m_decoder;
};

struct ReadResult {
    std::vector<std::uint8_t> plain;
    error_code end;
};

// Reads the stream to its end with a reader's buffer of `bufferSize`.
ReadResult readAll(std::vector<std::uint8_t> wire, std::span<const std::uint8_t> key, std::size_t piece,
                   std::size_t bufferSize)
{
    asio::io_context io;
    ReadResult result;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            ShadowsocksReader reader(std::make_unique<ScriptedStream>(std::move(wire), piece), key);
            std::vector<std::uint8_t> buffer(bufferSize);
            for (;;) {
                error_code ec;
                std::size_t count = co_await reader.readSome(asio::buffer(buffer), ec);
                result.plain.insert(result.plain.end(), buffer.begin(), buffer.begin() + static_cast<long>(count));
                if (ec) {
                    result.end = ec;
                    co_return;
                }
                EXPECT_GT(count, 0u);
            }
        },
        [](std::exception_ptr error) {
            if (error)
                std::rethrow_exception(error);
        });
    io.run();
    return result;
}

std::vector<std::uint8_t> sample(std::size_t size)
{
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>(i * 131 + 3);
    return data;
}

TEST(CodecStream, HandsOverEveryByteWhateverTheReadSizes)
{
    auto key = ShadowsocksKeys::masterKey("secret", 16);
    ShadowsocksEncoder encoder(AeadCipher::Kind::Aes128Gcm, key);
    auto payload = sample(300000);
    std::vector<std::uint8_t> wire;
    // Full chunks, then small ones, as a server sends them.
    encoder.encode(std::span(payload).first(200000), wire);
    for (std::size_t offset = 200000; offset < payload.size(); offset += 1500)
        encoder.encode(std::span(payload).subspan(offset, std::min<std::size_t>(1500, payload.size() - offset)), wire);
    // Reader buffers smaller than a chunk (through the stream's own buffer), about one and many; server reads of
    // single bytes, odd sizes and more than the stream's buffers take.
    struct Case {
        std::size_t piece;
        std::size_t buffer;
    };
    for (Case c : {Case{1, 65536}, Case{4093, 1}, Case{4093, 1000}, Case{4093, 16384}, Case{70000, 16384},
                   Case{1 << 20, 65536}, Case{1 << 20, 7}}) {
        SCOPED_TRACE(std::to_string(c.piece) + " / " + std::to_string(c.buffer));
        auto result = readAll(wire, key, c.piece, c.buffer);
        EXPECT_EQ(result.end, asio::error::eof);
        EXPECT_TRUE(result.plain == payload);
    }
}

TEST(CodecStream, DataBeforeABrokenOrCutChunkArrivesThenTheStreamFails)
{
    auto key = ShadowsocksKeys::masterKey("secret", 16);
    ShadowsocksEncoder encoder(AeadCipher::Kind::Aes128Gcm, key);
    auto payload = sample(50000);
    std::vector<std::uint8_t> wire;
    encoder.encode(payload, wire);
    std::vector<std::uint8_t> bad = wire;
    encoder.encode(sample(100), bad);
    bad.back() ^= 1; // the last chunk's tag
    std::vector<std::uint8_t> cut = wire;
    cut.insert(cut.end(), bad.end() - 100, bad.end() - 10); // part of one more chunk

    const auto badMessage = boost::system::errc::make_error_code(boost::system::errc::bad_message);
    for (std::size_t buffer : {std::size_t{1000}, std::size_t{65536}}) {
        for (const auto* broken : {&bad, &cut}) {
            auto result = readAll(*broken, key, 1 << 20, buffer);
            EXPECT_EQ(result.end, badMessage);
            EXPECT_TRUE(result.plain == payload);
        }
    }
}

} // namespace
} // namespace kelmora::engine
