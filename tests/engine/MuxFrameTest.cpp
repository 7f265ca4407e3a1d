#include "proto/MuxFrame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelmora::engine::mux {
namespace {

std::vector<std::uint8_t> bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

// The layout Xray's XUDP writer gives: metadata length, session 0, New, data option, UDP, port, IPv4 type and
// address, the global ID; then the data's length and the data. A later packet: Keep, with its own address.
TEST(MuxFrame, XudpFramesHaveXraysLayout)
{
    const GlobalId id{1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<std::uint8_t> out;
    writeNew(0, Destination::fromHost("127.0.0.1", 53), id, bytes("hi"), out);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 20, 0, 0, 1, 1, 2, 0, 53, 1, 127, 0,   0,
                                              1, 1,  2, 3, 4, 5, 6, 7, 8,  0, 2,   'h', 'i'}));
    out.clear();
    writeKeep(0, Destination::fromHost("example.org", 0x1234), bytes("x"), out);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0,   20,  0,   0,   2,   1,   2,   0x12, 0x34, 2, 11, 'e', 'x',
                                              'a', 'm', 'p', 'l', 'e', '.', 'o', 'r',  'g',  0, 1,  'x'}));
}

// What is written reads back whole, for each address form, and nothing before the last byte is a frame.
TEST(MuxFrame, FramesReadBackAndWaitForTheirLastByte)
{
    const GlobalId id{9, 8, 7, 6, 5, 4, 3, 2};
    const std::vector<std::uint8_t> big(kMaxData, 0xAB);
    struct Case {
        Destination destination;
        bool first;
        std::vector<std::uint8_t> data;
    };
    const std::vector<Case> cases = {
        {Destination::fromHost("10.1.2.3", 9000), true, bytes("first")},
        {Destination::fromHost("2001:db8::1", 443), false, bytes("six")},
        {Destination::fromHost("dns.test", 53), false, big},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination.toString());
        std::vector<std::uint8_t> frame;
        if (c.first)
            writeNew(7, c.destination, id, c.data, frame);
        else
            writeKeep(7, c.destination, c.data, frame);
        for (std::size_t size = 0; size < frame.size(); ++size)
            ASSERT_EQ(parse(std::span(frame).first(size)).status, ParseResult<Frame>::Status::NeedMore) << size;
        frame.push_back(0xEE); // the next frame's first byte
        auto parsed = parse(frame);
        ASSERT_TRUE(parsed.isDone()) << parsed.error;
        EXPECT_EQ(parsed.consumed, frame.size() - 1);
        EXPECT_EQ(parsed.value.sessionId, 7);
        EXPECT_EQ(parsed.value.status, c.first ? Status::New : Status::Keep);
        EXPECT_EQ(parsed.value.network, kNetworkUdp);
        EXPECT_EQ(parsed.value.address.toString(), c.destination.toString());
        EXPECT_EQ(parsed.value.globalId, c.first ? id : GlobalId{});
        EXPECT_EQ(std::vector<std::uint8_t>(parsed.value.data.begin(), parsed.value.data.end()), c.data);
    }
}

// Frames a server sends that carry no packet: a Keep without address, KeepAlive with data to skip, End with
// the error option; metadata bytes past what the status defines are skipped.
TEST(MuxFrame, FramesWithoutAddressOrPacket)
{
    {
        std::vector<std::uint8_t> keep{0, 4, 0, 3, 2, 1, 0, 2, 'o', 'k'};
        auto parsed = parse(keep);
        ASSERT_TRUE(parsed.isDone()) << parsed.error;
        EXPECT_EQ(parsed.value.network, 0);
        EXPECT_EQ(std::string(parsed.value.data.begin(), parsed.value.data.end()), "ok");
    }
    {
        std::vector<std::uint8_t> keepAlive{0, 6, 0, 0, 4, 1, 0, 0, 0, 1, 'z'};
        auto parsed = parse(keepAlive);
        ASSERT_TRUE(parsed.isDone()) << parsed.error;
        EXPECT_EQ(parsed.value.status, Status::KeepAlive);
        EXPECT_EQ(parsed.consumed, keepAlive.size());
    }
    {
        std::vector<std::uint8_t> end{0, 4, 0, 0, 3, kOptionError};
        auto parsed = parse(end);
        ASSERT_TRUE(parsed.isDone()) << parsed.error;
        EXPECT_EQ(parsed.value.status, Status::End);
        EXPECT_FALSE(parsed.value.hasData());
        EXPECT_EQ(parsed.consumed, end.size());
    }
}

TEST(MuxFrame, MalformedFramesAreRefused)
{
    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> cases = {
        {"metadata under 4 bytes", {0, 3, 0, 0, 2}},
        {"metadata over 512 bytes", {0x02, 0x01}},
        {"unknown status", {0, 4, 0, 0, 5, 0}},
        {"New without room for an address", {0, 6, 0, 0, 1, 1, 2, 0, 53}},
        {"unknown network", {0, 11, 0, 0, 1, 0, 3, 0, 53, 1, 127, 0, 0, 1, 0}},
        {"unknown address type", {0, 11, 0, 0, 1, 0, 2, 0, 53, 4, 127, 0, 0, 1, 0}},
        {"address beyond the metadata", {0, 10, 0, 0, 1, 0, 2, 0, 53, 3, 1, 2, 3, 4}},
        {"empty domain", {0, 9, 0, 0, 2, 0, 2, 0, 53, 2, 0}},
        {"data over 8 KiB", {0, 4, 0, 0, 2, 1, 0x20, 0x01}},
    };
    for (const auto& [name, input] : cases) {
        SCOPED_TRACE(name);
        auto parsed = parse(input);
        EXPECT_TRUE(parsed.isError());
        EXPECT_FALSE(parsed.error.empty());
    }
}

} // namespace
} // namespace kelmora::engine::mux
