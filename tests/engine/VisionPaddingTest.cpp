// The Vision flow's frames, each side against the other: what the padder sends for an inner TLS 1.3 stream and for
// plain data, and what the unpadder makes of it in any pieces.
#include "proto/VisionPadding.h"

#include <gtest/gtest.h>

#include <numeric>

namespace kelmora::engine::vision {
namespace {

using Bytes = std::vector<std::uint8_t>;

const std::array<std::uint8_t, 16> kUuid{0xb8, 0x31, 0x38, 0x1d, 0x63, 0x24, 0x4d, 0x53,
                                         0xad, 0x4f, 0x8c, 0xda, 0x48, 0xb3, 0x08, 0x11};

Bytes record(std::uint8_t type, std::size_t size, std::uint8_t fill)
{
    Bytes out{type, 0x03, 0x03, static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
    out.resize(5 + size, fill);
    return out;
}

// A ServerHello record with the given version extension and suite.
Bytes serverHello(bool tls13, std::uint16_t suite)
{
    Bytes body{0x03, 0x03};
    body.resize(body.size() + 32, 0x11); // random
    body.push_back(32);
    body.resize(body.size() + 32, 0x22); // session ID
    body.push_back(static_cast<std::uint8_t>(suite >> 8));
    body.push_back(static_cast<std::uint8_t>(suite));
    body.push_back(0);
    Bytes extensions = tls13 ? Bytes{0x00, 0x2b, 0x00, 0x02, 0x03, 0x04} : Bytes{0xff, 0x01, 0x00, 0x01, 0x00};
    body.push_back(0);
    body.push_back(static_cast<std::uint8_t>(extensions.size()));
    body.insert(body.end(), extensions.begin(), extensions.end());
    Bytes message{0x02, 0, static_cast<std::uint8_t>(body.size() >> 8), static_cast<std::uint8_t>(body.size())};
    message.insert(message.end(), body.begin(), body.end());
    Bytes out{0x16, 0x03, 0x03, static_cast<std::uint8_t>(message.size() >> 8),
              static_cast<std::uint8_t>(message.size())};
    out.insert(out.end(), message.begin(), message.end());
    return out;
}

// Feeds `frames` to a fresh unpadder in pieces of `piece` bytes.
Bytes unpad(const Bytes& frames, std::size_t piece, Unpadder::Phase& phase)
{
    Unpadder unpadder(kUuid);
    Bytes out;
    for (std::size_t at = 0; at < frames.size(); at += piece)
        unpadder.feed(std::span(frames).subspan(at, std::min(piece, frames.size() - at)), out);
    phase = unpadder.phase();
    return out;
}

// The client's side of an inner TLS 1.3 handshake: its hello, padded long; the server's hello seen by the reading
// side; then its first application-data record ends the padding with the direct command. Every byte comes back
// out of the frames whatever pieces they arrive in, and the bytes after them are left as they are.
TEST(VisionPadding, InnerTls13EndsWithTheDirectCommandAndEveryPieceSizeUnpads)
{
    const Bytes hello = [] {
        Bytes r = record(0x16, 500, 0x01);
        r[1] = 0x03, r[2] = 0x01, r[5] = 0x01;
        return r;
    }();
    const Bytes finished = [] {
        Bytes r{0x14, 0x03, 0x03, 0x00, 0x01, 0x01};
        Bytes data = record(0x17, 53, 0x33);
        r.insert(r.end(), data.begin(), data.end());
        return r;
    }();
    const Bytes request = record(0x17, 20000, 0x44); // cut into pieces no larger than the server's buffers
    TrafficState state;
    Padder padder(kUuid);
    Bytes frames;
    padder.padEmpty(frames);
    EXPECT_FALSE(padder.pad(hello, state, frames));
    EXPECT_TRUE(state.isTls);
    filterTls(serverHello(true, 0x1301), state);
    EXPECT_TRUE(state.enableDirect);
    EXPECT_EQ(state.packetsToFilter, 0);
    EXPECT_FALSE(padder.pad(finished, state, frames)); // starts with ChangeCipherSpec: still padded
    EXPECT_TRUE(padder.padding());
    EXPECT_TRUE(padder.pad(request, state, frames));
    EXPECT_FALSE(padder.padding());

    Bytes sent = hello;
    sent.insert(sent.end(), finished.begin(), finished.end());
    sent.insert(sent.end(), request.begin(), request.end());
    const Bytes raw{0x17, 0x03, 0x03, 0x00, 0x02, 0xaa, 0xbb};
    Bytes wire = frames;
    wire.insert(wire.end(), raw.begin(), raw.end());
    Bytes expected = sent;
    expected.insert(expected.end(), raw.begin(), raw.end());
    for (std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{21}, std::size_t{1000}, wire.size()}) {
        SCOPED_TRACE(piece);
        Unpadder::Phase phase{};
        EXPECT_EQ(unpad(wire, piece, phase), expected);
        EXPECT_EQ(phase, Unpadder::Phase::Direct);
    }
    // The padding hides the lengths: more on the wire than was sent, each frame within the server's buffer size.
    EXPECT_GT(frames.size(), sent.size() + 900);
}

// Without TLS inside, padding ends with the command kEnd once the packets to filter are used up, and what follows
// goes through unframed.
TEST(VisionPadding, PlainDataEndsWithTheEndCommand)
{
    TrafficState state;
    Padder padder(kUuid);
    Bytes frames;
    Bytes sent;
    for (int i = 0; i < 10; ++i) {
        Bytes data(100 + static_cast<std::size_t>(i), static_cast<std::uint8_t>('a' + i));
        EXPECT_FALSE(padder.pad(data, state, frames));
        sent.insert(sent.end(), data.begin(), data.end());
    }
    EXPECT_FALSE(padder.padding());
    EXPECT_EQ(frames.size() - sent.size() < 8 * (5 + 256) + 16, true);
    Unpadder::Phase phase{};
    EXPECT_EQ(unpad(frames, 7, phase), sent);
    EXPECT_EQ(phase, Unpadder::Phase::Plain);
}

// Padding lengths as that server draws them: long padding brings short content to 900 + 0..499 bytes, other
// frames get 0..255 bytes, and no frame passes the buffer size.
TEST(VisionPadding, PaddingLengths)
{
    struct Case {
        std::size_t content;
        bool longPadding;
        std::uint32_t draw; // what the random source gives
        std::size_t padding;
    };
    for (const Case& c : {Case{0, true, 499, 1399}, Case{100, true, 0, 800}, Case{900, true, 7, 7},
                          Case{100, false, 255, 255}, Case{8100, false, 255, 71}, Case{8171, false, 3, 0}}) {
        SCOPED_TRACE(c.content);
        Padder padder(kUuid);
        padder.setRandom([&](std::uint32_t bound) { return std::min(c.draw, bound - 1); });
        Bytes out;
        padder.frame(Bytes(c.content, 0x5a), kContinue, c.longPadding, out);
        ASSERT_EQ(out.size(), 16 + 5 + c.content + c.padding);
        EXPECT_TRUE(std::equal(kUuid.begin(), kUuid.end(), out.begin()));
        EXPECT_EQ((out[19] << 8) | out[20], static_cast<int>(c.padding));
        Bytes second;
        padder.frame({}, kEnd, false, second);
        EXPECT_EQ(second[0], kEnd); // the UUID goes once
    }
}

// A ServerHello decides: TLS 1.3 with a suite other than CCM_8 allows the raw copy; TLS 1.2 and CCM_8 do not.
TEST(VisionPadding, ServerHelloDecidesTheRawCopy)
{
    struct Case {
        bool tls13;
        std::uint16_t suite;
        bool direct;
    };
    for (const Case& c :
         {Case{true, 0x1301, true}, Case{true, 0x1303, true}, Case{true, 0x1305, false}, Case{false, 0xc02f, false}}) {
        SCOPED_TRACE(c.suite);
        TrafficState state;
        filterTls(serverHello(c.tls13, c.suite), state);
        EXPECT_TRUE(state.isTls12OrAbove);
        EXPECT_EQ(state.enableDirect, c.direct);
        EXPECT_EQ(state.packetsToFilter, 0);
    }
}

// A server that does not pad (its data does not start with our UUID) is passed through unchanged.
TEST(VisionPadding, DataWithoutTheUuidPassesThrough)
{
    Bytes data(40);
    std::iota(data.begin(), data.end(), std::uint8_t{0});
    Unpadder::Phase phase{};
    EXPECT_EQ(unpad(data, 3, phase), data);
    EXPECT_EQ(phase, Unpadder::Phase::Plain);
}

TEST(VisionPadding, FlowAddonsAreProtobufFieldOne)
{
    Bytes expected{0x0a, 16};
    for (char c : std::string_view("xtls-rprx-vision"))
        expected.push_back(static_cast<std::uint8_t>(c));
    EXPECT_EQ(flowAddons(), expected);
}

} // namespace
} // namespace kelmora::engine::vision
