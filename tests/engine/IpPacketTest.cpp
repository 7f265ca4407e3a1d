#include "proto/IpPacket.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelmora::engine {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Endpoint = IpPacket::Endpoint;

const Endpoint kClient{{172, 16, 0, 1}, 40000};
const Endpoint kTarget{{198, 18, 0, 2}, 8080};

// A checksum field is right when summing the covered bytes, the field included, gives 0xffff.
bool ipChecksumValid(const Bytes& packet)
{
    std::size_t header = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
    return IpPacket::fold(IpPacket::sum({packet.data(), header})) == 0xffff;
}

bool transportChecksumValid(const Bytes& packet)
{
    std::size_t header = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
    std::size_t total = static_cast<std::size_t>(packet[2] << 8 | packet[3]);
    std::span<const std::uint8_t> transport(packet.data() + header, total - header);
    std::uint32_t pseudo =
        IpPacket::sum({packet.data() + 12, 8}) + packet[9] + static_cast<std::uint32_t>(transport.size());
    return IpPacket::fold(IpPacket::sum(transport, pseudo)) == 0xffff;
}

void fillChecksums(Bytes& packet)
{
    std::size_t header = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
    std::size_t at = header + (packet[9] == IpPacket::kTcp ? 16 : 6);
    packet[10] = packet[11] = 0;
    std::uint16_t ip = static_cast<std::uint16_t>(~IpPacket::fold(IpPacket::sum({packet.data(), header})));
    packet[10] = static_cast<std::uint8_t>(ip >> 8);
    packet[11] = static_cast<std::uint8_t>(ip);
    packet[at] = packet[at + 1] = 0;
    std::size_t total = packet.size();
    std::uint32_t pseudo =
        IpPacket::sum({packet.data() + 12, 8}) + packet[9] + static_cast<std::uint32_t>(total - header);
    std::uint16_t sum =
        static_cast<std::uint16_t>(~IpPacket::fold(IpPacket::sum({packet.data() + header, total - header}, pseudo)));
    packet[at] = static_cast<std::uint8_t>(sum >> 8);
    packet[at + 1] = static_cast<std::uint8_t>(sum);
}

// An IPv4 packet from kClient to kTarget; `options` adds words of IP options.
Bytes makePacket(std::uint8_t protocol, std::size_t payload, int options = 0, bool checksums = true)
{
    std::size_t header = 20 + static_cast<std::size_t>(options) * 4;
    std::size_t transport = protocol == IpPacket::kTcp ? 20 : 8;
    Bytes packet(header + transport + payload, 0);
    packet[0] = static_cast<std::uint8_t>(0x40 | (header / 4));
    packet[2] = static_cast<std::uint8_t>(packet.size() >> 8);
    packet[3] = static_cast<std::uint8_t>(packet.size());
    packet[8] = 64;
    packet[9] = protocol;
    std::copy(kClient.address.begin(), kClient.address.end(), packet.begin() + 12);
    std::copy(kTarget.address.begin(), kTarget.address.end(), packet.begin() + 16);
    for (int i = 0; i < options * 4; ++i)
        packet[20 + static_cast<std::size_t>(i)] = 1; // no-operation options
    packet[header] = kClient.port >> 8;
    packet[header + 1] = kClient.port & 0xff;
    packet[header + 2] = kTarget.port >> 8;
    packet[header + 3] = kTarget.port & 0xff;
    if (protocol == IpPacket::kTcp) {
        packet[header + 12] = 5 << 4;
        packet[header + 13] = IpPacket::kTcpSyn;
    } else {
        packet[header + 4] = static_cast<std::uint8_t>((transport + payload) >> 8);
        packet[header + 5] = static_cast<std::uint8_t>(transport + payload);
    }
    for (std::size_t i = 0; i < payload; ++i)
        packet[header + transport + i] = static_cast<std::uint8_t>(i * 7 + 3);
    if (checksums)
        fillChecksums(packet);
    return packet;
}

struct RewriteCase {
    const char* name;
    std::uint8_t protocol;
    std::size_t payload;
    int options;
};

class IpPacketRewrite : public testing::TestWithParam<RewriteCase> {};

TEST_P(IpPacketRewrite, KeepsBothChecksumsRight)
{
    Bytes packet = makePacket(GetParam().protocol, GetParam().payload, GetParam().options);
    ASSERT_TRUE(ipChecksumValid(packet) && transportChecksumValid(packet));
    auto parsed = IpPacket::parse(packet);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->source(), kClient);
    EXPECT_EQ(parsed->destination(), kTarget);

    const Endpoint source{{172, 16, 0, 2}, 10000};
    const Endpoint destination{{172, 16, 0, 1}, 38111};
    parsed->rewrite(packet, source, destination);
    EXPECT_TRUE(ipChecksumValid(packet));
    EXPECT_TRUE(transportChecksumValid(packet));
    auto again = IpPacket::parse(packet);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->source(), source);
    EXPECT_EQ(again->destination(), destination);
}

INSTANTIATE_TEST_SUITE_P(Packets, IpPacketRewrite,
                         testing::Values(RewriteCase{"TcpSyn", IpPacket::kTcp, 0, 0},
                                         RewriteCase{"TcpOddPayload", IpPacket::kTcp, 1401, 0},
                                         RewriteCase{"TcpWithIpOptions", IpPacket::kTcp, 64, 2},
                                         RewriteCase{"Udp", IpPacket::kUdp, 37, 0}),
                         [](const testing::TestParamInfo<RewriteCase>& info) { return info.param.name; });

// Checksum offload: the kernel leaves the pseudo-header's sum in the field and completes it over the segment later,
// after the ports were changed too.
TEST(IpPacket, APartialChecksumStaysRightOnceCompleted)
{
    Bytes packet = makePacket(IpPacket::kTcp, 333);
    const std::size_t field = 20 + 16;
    auto pseudoSum = [](const Bytes& bytes) {
        return IpPacket::fold(IpPacket::sum({bytes.data() + 12, 8}) + IpPacket::kTcp +
                              static_cast<std::uint32_t>(bytes.size() - 20));
    };
    std::uint16_t partial = pseudoSum(packet);
    packet[field] = static_cast<std::uint8_t>(partial >> 8);
    packet[field + 1] = static_cast<std::uint8_t>(partial);

    auto parsed = IpPacket::parse(packet);
    ASSERT_TRUE(parsed);
    parsed->rewrite(packet, {{172, 16, 0, 2}, 10000}, {{172, 16, 0, 1}, 38111}, true);
    EXPECT_TRUE(ipChecksumValid(packet));
    EXPECT_EQ(static_cast<std::uint16_t>(packet[field] << 8 | packet[field + 1]), pseudoSum(packet));

    std::uint16_t completed =
        static_cast<std::uint16_t>(~IpPacket::fold(IpPacket::sum({packet.data() + 20, packet.size() - 20})));
    packet[field] = static_cast<std::uint8_t>(completed >> 8);
    packet[field + 1] = static_cast<std::uint8_t>(completed);
    EXPECT_TRUE(transportChecksumValid(packet));
}

TEST(IpPacket, UdpWithoutChecksumStaysWithout)
{
    Bytes packet = makePacket(IpPacket::kUdp, 10);
    packet[26] = packet[27] = 0;
    auto parsed = IpPacket::parse(packet);
    ASSERT_TRUE(parsed);
    parsed->rewrite(packet, {{10, 0, 0, 1}, 1}, {{10, 0, 0, 2}, 2});
    EXPECT_EQ(packet[26], 0);
    EXPECT_EQ(packet[27], 0);
    EXPECT_TRUE(ipChecksumValid(packet));
}

TEST(IpPacket, RefusesWhatIsNotAWholeIpv4Packet)
{
    Bytes tcp = makePacket(IpPacket::kTcp, 20);
    Bytes ipv6(60, 0);
    ipv6[0] = 0x60;
    Bytes shortLength = tcp;
    shortLength.resize(tcp.size() - 1); // the header claims more than arrived
    Bytes badOffset = tcp;
    badOffset[20 + 12] = 15 << 4; // a TCP header longer than the segment
    Bytes badUdpLength = makePacket(IpPacket::kUdp, 4);
    badUdpLength[25] = 200;
    for (const Bytes& bytes : {ipv6, shortLength, badOffset, badUdpLength, Bytes(19, 0x45)})
        EXPECT_FALSE(IpPacket::parse(bytes));
}

TEST(IpPacket, AFragmentHasNoPorts)
{
    Bytes packet = makePacket(IpPacket::kUdp, 32);
    packet[6] = 0x20; // more fragments follow
    auto parsed = IpPacket::parse(packet);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->fragment());
    EXPECT_EQ(parsed->source().port, 0);
}

TEST(IpPacket, MadeUdpPacketsParseWithRightChecksums)
{
    const Bytes payload{'d', 'n', 's', '!', 0};
    Bytes packet = IpPacket::makeUdp(kTarget, kClient, payload);
    EXPECT_TRUE(ipChecksumValid(packet));
    EXPECT_TRUE(transportChecksumValid(packet));
    auto parsed = IpPacket::parse(packet);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->source(), kTarget);
    EXPECT_EQ(parsed->destination(), kClient);
    auto body = parsed->udpPayload(packet);
    EXPECT_EQ(Bytes(body.begin(), body.end()), payload);
}

} // namespace
} // namespace kelmora::engine
