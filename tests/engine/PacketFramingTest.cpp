#include "outbound/TrojanOutbound.h"
#include "outbound/VlessOutbound.h"
#include "proto/PacketFraming.h"
#include "proto/PacketSniffer.h"
#include "proto/ShadowsocksKeys.h"
#include "proto/ShadowsocksPacket.h"
#include "proto/VmessBodyCodec.h"
#include "proto/VmessRequest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelmora::engine {
namespace {

std::vector<std::uint8_t> raw(const std::string& text)
{
    return {text.begin(), text.end()};
}

std::string text(std::span<const std::uint8_t> bytes)
{
    return {bytes.begin(), bytes.end()};
}

// What a parser makes of one input: an error, a need for more bytes, or a packet.
struct FramingCase {
    const char* name;
    std::string input;
    const char* expected; // "error", "more", or "<destination>|<payload>"
};

template <typename Result> std::string outcome(const Result& result)
{
    if (result.isError())
        return "error";
    if (!result.isDone())
        return "more";
    return result.value.destination.toString();
}

class SocksUdpHeaderParse : public testing::TestWithParam<FramingCase> {};

TEST_P(SocksUdpHeaderParse, Outcome)
{
    auto bytes = raw(GetParam().input);
    auto result = SocksUdpHeader::parse(bytes);
    std::string got = result.isError() ? "error" : result.isDone() ? "" : "more";
    if (result.isDone())
        got = result.value.packet.destination.toString() + "|" + std::to_string(result.value.fragment) + "|" +
              text(result.value.packet.payload);
    EXPECT_EQ(got, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SocksUdpHeaderParse,
    testing::Values(
        FramingCase{"Ipv4", std::string("\0\0\0\x01\x7f\0\0\x01\x00\x35hello", 15), "127.0.0.1:53|0|hello"},
        FramingCase{"Domain",
                    std::string("\0\0\0\x03\x05"
                                "a.com\x01\xbbq",
                                13),
                    "a.com:443|0|q"},
        FramingCase{"Ipv6", std::string("\0\0\0\x04", 4) + std::string(15, '\0') + "\x01" + std::string("\0\x50", 2),
                    "[::1]:80|0|"},
        FramingCase{"EmptyPayload", std::string("\0\0\0\x01\x01\x02\x03\x04\x00\x01", 10), "1.2.3.4:1|0|"},
        FramingCase{"FragmentIsReported", std::string("\0\0\x02\x01\x01\x02\x03\x04\x00\x01x", 11), "1.2.3.4:1|2|x"},
        FramingCase{"TooShort", std::string("\0\0\0", 3), "error"},
        FramingCase{"ReservedNotZero", std::string("\0\x01\0\x01\x01\x02\x03\x04\x00\x01", 10), "error"},
        FramingCase{"UnknownAddressType", std::string("\0\0\0\x02\x01\x02\x03\x04\x00\x01", 10), "error"},
        FramingCase{"TruncatedIpv4", std::string("\0\0\0\x01\x01\x02\x03", 7), "error"},
        FramingCase{"TruncatedPort", std::string("\0\0\0\x01\x01\x02\x03\x04\x00", 9), "error"},
        FramingCase{"EmptyDomain", std::string("\0\0\0\x03\x00\x00\x35", 7), "error"},
        FramingCase{"DomainLongerThanDatagram",
                    std::string("\0\0\0\x03\xff"
                                "abc\x00\x35",
                                10),
                    "error"}),
    [](const testing::TestParamInfo<FramingCase>& info) { return info.param.name; });

TEST(SocksUdpHeader, WriteThenParseKeepsSourceAndPayload)
{
    for (const char* host : {"10.1.2.3", "2001:db8::7", "dns.example"}) {
        Destination source = Destination::fromHost(host, 5353);
        std::string payload(3000, '\xa5');
        std::vector<std::uint8_t> datagram;
        SocksUdpHeader::write(source, raw(payload), datagram);
        auto parsed = SocksUdpHeader::parse(datagram);
        ASSERT_TRUE(parsed.isDone()) << host;
        EXPECT_EQ(parsed.value.fragment, 0);
        EXPECT_EQ(parsed.value.packet.destination.toString(), source.toString());
        EXPECT_EQ(text(parsed.value.packet.payload), payload);
    }
}

class TrojanPacketParse : public testing::TestWithParam<FramingCase> {};

TEST_P(TrojanPacketParse, Outcome)
{
    auto bytes = raw(GetParam().input);
    auto result = TrojanPacket::parse(bytes);
    std::string got = outcome(result);
    if (result.isDone()) {
        got += "|" + text(result.value.payload);
        EXPECT_EQ(result.consumed, bytes.size());
    }
    EXPECT_EQ(got, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrojanPacketParse,
    testing::Values(FramingCase{"Ipv4", std::string("\x01\x7f\0\0\x01\x00\x35\x00\x02\r\nhi", 13), "127.0.0.1:53|hi"},
                    FramingCase{"Domain", std::string("\x03\x01x\x00\x35\x00\x00\r\n", 9), "x:53|"},
                    FramingCase{"WaitsForPayload", std::string("\x01\x7f\0\0\x01\x00\x35\x00\x05\r\nhi", 13), "more"},
                    FramingCase{"WaitsForLength", std::string("\x01\x7f\0\0\x01\x00\x35\x00", 8), "more"},
                    FramingCase{"Empty", "", "more"},
                    FramingCase{"MissingCrlf", std::string("\x01\x7f\0\0\x01\x00\x35\x00\x02xxhi", 13), "error"},
                    FramingCase{"UnknownAddressType", std::string("\x07\x7f\0\0\x01\x00\x35\x00\x02\r\nhi", 13),
                                "error"}),
    [](const testing::TestParamInfo<FramingCase>& info) { return info.param.name; });

TEST(TrojanPacket, BackToBackPacketsSplitAnywhere)
{
    std::vector<std::uint8_t> stream;
    TrojanPacket::write(Destination::fromHost("1.1.1.1", 53), raw("first"), stream);
    TrojanPacket::write(Destination::fromHost("example.org", 443), raw(std::string(4464, 'z')), stream);
    // Every prefix short of the first packet asks for more; the whole stream yields both packets in order.
    auto first = TrojanPacket::parse(stream);
    ASSERT_TRUE(first.isDone());
    for (std::size_t cut = 0; cut < first.consumed; ++cut)
        EXPECT_EQ(outcome(TrojanPacket::parse(std::span(stream).first(cut))), "more") << cut;
    EXPECT_EQ(text(first.value.payload), "first");
    auto second = TrojanPacket::parse(std::span(stream).subspan(first.consumed));
    ASSERT_TRUE(second.isDone());
    EXPECT_EQ(second.value.destination.toString(), "example.org:443");
    EXPECT_EQ(second.value.payload.size(), 4464u);
    EXPECT_EQ(first.consumed + second.consumed, stream.size());
}

TEST(LengthPrefixedPacket, FramesAndWaitsForWholePackets)
{
    std::vector<std::uint8_t> stream;
    LengthPrefixedPacket::write(raw("abc"), stream);
    LengthPrefixedPacket::write({}, stream);
    LengthPrefixedPacket::write(raw(std::string(0xffff, 'm')), stream);
    std::size_t offset = 0;
    std::vector<std::size_t> sizes;
    for (;;) {
        auto packet = LengthPrefixedPacket::parse(std::span(stream).subspan(offset));
        if (!packet.isDone())
            break;
        sizes.push_back(packet.value.payload.size());
        offset += packet.consumed;
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 0, 0xffff}));
    EXPECT_EQ(offset, stream.size());
    EXPECT_FALSE(LengthPrefixedPacket::parse(std::span(stream).first(1)).isDone());
    EXPECT_FALSE(LengthPrefixedPacket::parse(std::span(stream).first(4)).isDone());
}

TEST(ShadowsocksPacket, SealOpenAndHostileDatagrams)
{
    for (const char* method : {"aes-128-gcm", "aes-256-gcm", "chacha20-ietf-poly1305"}) {
        SCOPED_TRACE(method);
        AeadCipher::Kind kind{};
        ASSERT_TRUE(AeadCipher::fromName(method, kind));
        auto key = ShadowsocksKeys::masterKey("pw", AeadCipher::keySize(kind));
        Destination destination = Destination::fromHost("example.com", 53);
        auto sealed = ShadowsocksPacket::seal(kind, key, destination, raw("payload"));
        EXPECT_EQ(sealed.size(), key.size() + 1 + 1 + 11 + 2 + 7 + AeadCipher::kTagSize);
        std::string error;
        auto opened = ShadowsocksPacket::open(kind, key, sealed, error);
        ASSERT_TRUE(opened.has_value()) << error;
        EXPECT_EQ(opened->source.toString(), "example.com:53");
        EXPECT_EQ(text(opened->payload), "payload");
        // Each datagram has its own salt.
        EXPECT_NE(ShadowsocksPacket::seal(kind, key, destination, raw("payload")), sealed);

        auto tampered = sealed;
        tampered[key.size() + 3] ^= 1;
        EXPECT_FALSE(ShadowsocksPacket::open(kind, key, tampered, error));
        auto otherKey = ShadowsocksKeys::masterKey("other", key.size());
        EXPECT_FALSE(ShadowsocksPacket::open(kind, otherKey, sealed, error));
        EXPECT_FALSE(ShadowsocksPacket::open(kind, key, std::span(sealed).first(key.size() + 15), error));
        EXPECT_FALSE(ShadowsocksPacket::open(kind, key, {}, error));
        // Authentic, but the plaintext is too short for an address.
        std::vector<std::uint8_t> salt(key.size(), 7);
        AeadCipher cipher(kind, ShadowsocksKeys::subkey(key, salt), true);
        std::vector<std::uint8_t> bare(salt);
        bare.resize(salt.size() + 2 + AeadCipher::kTagSize);
        const std::uint8_t nonce[AeadCipher::kNonceSize] = {};
        const std::uint8_t plain[] = {1, 127};
        cipher.seal(nonce, {}, plain, bare.data() + salt.size());
        EXPECT_FALSE(ShadowsocksPacket::open(kind, key, bare, error));
        EXPECT_EQ(error, "datagram shorter than its address");
    }
}

TEST(VmessPackets, EveryChunkIsOneDatagram)
{
    std::array<std::uint8_t, 16> key{};
    std::array<std::uint8_t, 16> iv{};
    key.fill(3);
    iv.fill(9);
    const std::uint8_t options = VmessRequest::ChunkStream | VmessRequest::ChunkMasking | VmessRequest::GlobalPadding;
    for (std::uint8_t security : {VmessRequest::Aes128Gcm, VmessRequest::Chacha20Poly1305, VmessRequest::None}) {
        SCOPED_TRACE(int(security));
        VmessBodyCodec encoder(security, options, key, iv, true);
        VmessBodyCodec decoder(security, options, key, iv, false);
        std::vector<std::uint8_t> stream;
        const std::vector<std::string> datagrams{"one", std::string(1400, 'b'), "three"};
        for (const std::string& datagram : datagrams)
            encoder.encode(raw(datagram), stream);
        std::vector<std::string> got;
        std::size_t offset = 0;
        bool ended = false;
        for (;;) {
            std::vector<std::uint8_t> out;
            std::size_t used = 0;
            bool chunkDone = false;
            std::string error;
            ASSERT_TRUE(decoder.decodeChunk(std::span(stream).subspan(offset), used, out, ended, chunkDone, error))
                << error;
            offset += used;
            if (!chunkDone)
                break;
            got.push_back(text(out));
        }
        EXPECT_EQ(got, datagrams);
        EXPECT_EQ(offset, stream.size());
        EXPECT_FALSE(ended);
    }
}

TEST(VmessPackets, TruncatedAndCorruptChunks)
{
    std::array<std::uint8_t, 16> key{};
    std::array<std::uint8_t, 16> iv{};
    const std::uint8_t options = VmessRequest::ChunkStream | VmessRequest::ChunkMasking;
    VmessBodyCodec encoder(VmessRequest::Aes128Gcm, options, key, iv, true);
    std::vector<std::uint8_t> stream;
    encoder.encode(raw("datagram"), stream);
    // A chunk that has not fully arrived yields nothing and keeps its place.
    VmessBodyCodec partial(VmessRequest::Aes128Gcm, options, key, iv, false);
    std::vector<std::uint8_t> out;
    std::size_t used = 0;
    bool ended = false;
    bool chunkDone = true;
    std::string error;
    EXPECT_TRUE(partial.decodeChunk(std::span(stream).first(stream.size() - 1), used, out, ended, chunkDone, error));
    EXPECT_FALSE(chunkDone);
    EXPECT_TRUE(out.empty());
    // A flipped bit fails authentication.
    stream[4] ^= 0x40;
    VmessBodyCodec corrupt(VmessRequest::Aes128Gcm, options, key, iv, false);
    EXPECT_FALSE(corrupt.decodeChunk(stream, used, out, ended, chunkDone, error));
}

TEST(UdpRequestHeaders, CommandBytes)
{
    VmessRequest::Header header;
    header.command = VmessRequest::Udp;
    header.destination = Destination::fromHost("1.2.3.4", 53);
    // version, IV, key, V, options, padding and security, reserved, then the command.
    EXPECT_EQ(VmessRequest::encodeHeader(header, {}).at(1 + 16 + 16 + 4), VmessRequest::Udp);
    header.command = VmessRequest::Tcp;
    EXPECT_EQ(VmessRequest::encodeHeader(header, {}).at(1 + 16 + 16 + 4), VmessRequest::Tcp);

    std::array<std::uint8_t, 16> uuid{};
    EXPECT_EQ(VlessOutbound::requestHeader(uuid, header.destination, VlessOutbound::kUdp).at(18), 2);
    EXPECT_EQ(VlessOutbound::requestHeader(uuid, header.destination).at(18), 1);
    std::string hash = TrojanOutbound::passwordHash("pw");
    EXPECT_EQ(TrojanOutbound::requestHeader(hash, header.destination, TrojanOutbound::kUdpAssociate).at(58), 3);
    EXPECT_EQ(TrojanOutbound::requestHeader(hash, header.destination).at(58), 1);
}

struct SniffCase {
    const char* name;
    std::string datagram;
    const char* protocol; // "" when neither
};

class PacketSniff : public testing::TestWithParam<SniffCase> {};

TEST_P(PacketSniff, Protocol)
{
    auto result = PacketSniffer::sniff(raw(GetParam().datagram));
    EXPECT_EQ(result.isDone() ? result.value.protocol : std::string(), GetParam().protocol);
}

const std::string kDnsQuery("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x01"
                            "a\x03"
                            "com\x00\x00\x01\x00\x01",
                            23);
const std::string kQuicInitial = std::string("\xc3\x00\x00\x00\x01\x08", 6) + std::string(8, '\x11') +
                                 std::string("\x00\x00\x44\xd0", 4) + std::string(1200, '\x5a');

INSTANTIATE_TEST_SUITE_P(
    Cases, PacketSniff,
    testing::Values(
        SniffCase{"DnsQuery", kDnsQuery, "dns"},
        SniffCase{"DnsResponse", std::string("\x12\x34\x81\x80", 4) + kDnsQuery.substr(4), ""},
        SniffCase{"DnsTruncatedName", kDnsQuery.substr(0, 16), ""},
        SniffCase{"DnsLabelTooLong", kDnsQuery.substr(0, 12) + "\x40" + std::string(70, 'a'), ""},
        SniffCase{"QuicInitial", kQuicInitial, "quic"},
        SniffCase{"QuicHandshakePacket", "\xe3" + kQuicInitial.substr(1), ""},
        SniffCase{"QuicUnknownVersion", std::string("\xc3\x0a\x0a\x0a\x0a", 5) + kQuicInitial.substr(5), ""},
        SniffCase{"QuicConnectionIdTooLong", std::string("\xc3\x00\x00\x00\x01\x30", 6) + std::string(40, '\x11'), ""},
        SniffCase{"QuicShortHeader", "\x43" + kQuicInitial.substr(1), ""}, SniffCase{"Empty", "", ""}),
    [](const testing::TestParamInfo<SniffCase>& info) { return info.param.name; });

} // namespace
} // namespace kelmora::engine
