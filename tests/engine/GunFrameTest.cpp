/*
 * Exercises the framing that carries a byte stream in gRPC messages, each holding a protobuf
 * message whose field 1 is the payload. The helper builds messages with encodeHeader, and the
 * tests push them through a Decoder in pieces of various sizes. The decoder keeps its state
 * between feeds and appends payload to the caller's vector. After a refusal it must not be used
 * again, and atBoundary() tells whether the input ended between messages.
 */
#include "proto/GunFrame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelmora::engine::gun {
namespace {

std::vector<std::uint8_t> message(const std::string& payload)
{
    std::uint8_t header[kMaxHeader];
    // encodeHeader writes into the caller's buffer, which must have room for kMaxHeader bytes, and
    // returns how many it used; the rest of the array is uninitialised and must not be copied.
    std::size_t size = encodeHeader(payload.size(), header);
    std::vector<std::uint8_t> out(header, header + size);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::string text(const std::vector<std::uint8_t>& bytes)
{
    return {bytes.begin(), bytes.end()};
}

TEST(GunFrame, HeaderIsGrpcPrefixAndFieldOne)
{
    std::uint8_t header[kMaxHeader];
    // 300 bytes: the protobuf length takes two varint bytes (0xAC 0x02), the message 303.
    ASSERT_EQ(encodeHeader(300, header), 8u);
    // The message length counts the tag byte, two length bytes and 300 payload bytes: 303, or
    // 0x012F, big-endian after the zero flag byte.
    EXPECT_EQ(std::vector<std::uint8_t>(header, header + 8),
              (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x01, 0x2F, 0x0A, 0xAC, 0x02}));
    // Even an empty payload keeps its field: five prefix bytes, the tag and a single length byte
    // make 7.
    ASSERT_EQ(encodeHeader(0, header), 7u);
}

TEST(GunFrame, MessagesSplitAnywhereComeOutWhole)
{
    std::vector<std::uint8_t> stream;
    for (const std::string& payload :
         {std::string("hello"), std::string(), std::string(70000, 'x'), std::string("z")}) {
        auto m = message(payload);
        stream.insert(stream.end(), m.begin(), m.end());
    }
    const std::string expected = "hello" + std::string(70000, 'x') + "z";
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{16384}, stream.size()}) {
        SCOPED_TRACE(piece);
        Decoder decoder;
        std::vector<std::uint8_t> out;
        for (std::size_t offset = 0; offset < stream.size(); offset += piece)
            ASSERT_TRUE(decoder.feed(stream.data() + offset, std::min(piece, stream.size() - offset), out));
        EXPECT_TRUE(decoder.atBoundary());
        EXPECT_EQ(text(out), expected);
    }
}

TEST(GunFrame, OtherFieldsAreSkippedAndRepeatedFieldOneJoined)
{
    // field 2 varint 150, field 1 "ab", field 3 fixed32, field 4 fixed64, field 1 "c"
    std::vector<std::uint8_t> body{0x10, 0x96, 0x01, 0x0A, 2, 'a', 'b', 0x1D, 1, 2,    3, 4,
                                   0x21, 1,    2,    3,    4, 5,   6,   7,    8, 0x0A, 1, 'c'};
    // The single length byte is enough because the body has 24 bytes; a body over 255 would need
    // the next byte as well.
    std::vector<std::uint8_t> stream{0, 0, 0, 0, static_cast<std::uint8_t>(body.size())};
    stream.insert(stream.end(), body.begin(), body.end());
    // Whole, and a byte at a time: every varint and skipped field then spans feeds.
    for (std::size_t piece : {stream.size(), std::size_t{1}}) {
        SCOPED_TRACE(piece);
        Decoder decoder;
        std::vector<std::uint8_t> out;
        for (std::size_t offset = 0; offset < stream.size(); offset += piece)
            ASSERT_TRUE(decoder.feed(stream.data() + offset, std::min(piece, stream.size() - offset), out))
                << decoder.error();
        EXPECT_TRUE(decoder.atBoundary());
        EXPECT_EQ(text(out), "abc");
    }
}

TEST(GunFrame, MalformedMessagesAreRefused)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // Each entry breaks one rule. "too long" declares 0x00400001 bytes, one more than 4 MiB, and
    // is refused from the prefix alone. In "field past its message" the field claims 5 bytes where
    // the message has 1 left.
    const Case cases[] = {
        {"compressed", {1, 0, 0, 0, 3, 0x0A, 1, 'a'}},
        {"too long", {0, 0x00, 0x40, 0x00, 0x01}},
        {"field past its message", {0, 0, 0, 0, 3, 0x0A, 5, 'a'}},
        {"truncated varint", {0, 0, 0, 0, 2, 0x08, 0x80}},
        {"group wire type", {0, 0, 0, 0, 1, 0x0B}},
        {"field number 0", {0, 0, 0, 0, 2, 0x00, 0x01}},
        {"truncated fixed64", {0, 0, 0, 0, 3, 0x09, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoder decoder;
        std::vector<std::uint8_t> out;
        EXPECT_FALSE(decoder.feed(c.bytes.data(), c.bytes.size(), out));
        EXPECT_FALSE(decoder.error().empty());
        EXPECT_TRUE(out.empty());
        // A failed decoder stays failed.
        auto good = message("x");
        EXPECT_FALSE(decoder.feed(good.data(), good.size(), out));
    }
    // A stream cut inside a message is not at a boundary.
    auto m = message("abcdef");
    Decoder decoder;
    std::vector<std::uint8_t> out;
    // Two bytes short of the end is not an error to feed(), since more could follow; a caller that
    // sees the stream end has to ask atBoundary().
    ASSERT_TRUE(decoder.feed(m.data(), m.size() - 2, out));
    EXPECT_FALSE(decoder.atBoundary());
}

} // namespace
} // namespace kelmora::engine::gun
