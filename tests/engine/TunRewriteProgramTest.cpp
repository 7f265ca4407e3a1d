// The kernel's rewrite of the system stack's flows, run by the kernel on packets made here (BPF_PROG_TEST_RUN, no
// device and no traffic). Loading a BPF program needs root (CAP_BPF and CAP_NET_ADMIN); skipped otherwise.
#include "proto/IpPacket.h"
#include "tun/TunRewriteProgram.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kelmora::engine {
namespace {

using Endpoint = IpPacket::Endpoint;

// Added to IP offsets throughout: the source address, 12 bytes into the IP header, lies at byte 26
// of the frame. The program is loaded with the same length.
constexpr std::size_t kEthernet = 14;
// Four ends of one flow as seen on its two sides. A packet from client to target becomes one from
// peer to listener, and an answer from listener to peer becomes one from target to client. Client
// and listener share an address and differ only in port.
const Endpoint kClient{{172, 16, 0, 1}, 40000};
const Endpoint kTarget{{198, 18, 0, 2}, 443};
const Endpoint kPeer{{172, 16, 0, 2}, 10001};
const Endpoint kListener{{172, 16, 0, 1}, 35000};

// The defaults make a plain data segment, which the program rewrites for a known flow; a case
// changes one field to step outside that.
struct Shape {
    std::uint8_t protocol = IpPacket::kTcp;
    std::uint8_t tcpFlags = 0x18; // ACK, PSH
    bool ipOption = false;
    bool moreFragments = false;
};

// Network byte order: 443 is 0x01bb and is stored as 0x01, 0xbb. Nothing checks the range, so `at
// + 1` must lie within the vector.
void put16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value)
{
    bytes[at] = static_cast<std::uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(value & 0xff);
}

// An Ethernet frame with an IPv4 packet from `source` to `destination` and both checksums whole.
std::vector<std::uint8_t> frame(const Endpoint& source, const Endpoint& destination, const Shape& shape)
{
    // The option case adds four bytes and leaves them zero, which reads as the end of the option
    // list.
    const std::size_t ipHeader = shape.ipOption ? 24 : 20;
    const std::size_t transport = shape.protocol == IpPacket::kTcp ? 20 : 8;
    // An odd length makes the transport sum end on a single byte (20 + 301 = 321 for TCP), so that
    // case of the checksum is covered too.
    const std::size_t payload = 301;
    // All bytes start at zero. The checksum code below relies on this: both checksum fields must
    // still be zero when the sums are taken.
    std::vector<std::uint8_t> bytes(kEthernet + ipHeader + transport + payload);
    bytes[12] = 0x08; // IPv4
    const std::size_t ip = kEthernet, l4 = kEthernet + ipHeader;
    // Version 4 in the high half, the header length in 32-bit words in the low half: 24 bytes give
    // 0x46.
    bytes[ip] = static_cast<std::uint8_t>(0x40 | ipHeader / 4);
    put16(bytes, ip + 2, static_cast<std::uint16_t>(bytes.size() - kEthernet));
    put16(bytes, ip + 4, 0x1234);
    // The high byte of the flags and fragment offset: 0x20 says more fragments follow, 0x40
    // forbids fragmenting.
    bytes[ip + 6] = shape.moreFragments ? 0x20 : 0x40;
    bytes[ip + 8] = 64;
    bytes[ip + 9] = shape.protocol;
    std::copy(source.address.begin(), source.address.end(), bytes.begin() + static_cast<long>(ip + 12));
    std::copy(destination.address.begin(), destination.address.end(), bytes.begin() + static_cast<long>(ip + 16));
    put16(bytes, l4, source.port);
    put16(bytes, l4 + 2, destination.port);
    for (std::size_t i = 0; i < payload; ++i)
        bytes[l4 + transport + i] = static_cast<std::uint8_t>(i * 7 + 3);
    if (shape.protocol == IpPacket::kTcp) {
        put16(bytes, l4 + 4, 0x0102);
        put16(bytes, l4 + 8, 0x0304);
        bytes[l4 + 12] = 0x50;
        bytes[l4 + 13] = shape.tcpFlags;
        put16(bytes, l4 + 14, 0xffff);
    } else {
        // UDP carries its own length, header included: 8 + 301 = 309.
        put16(bytes, l4 + 4, static_cast<std::uint16_t>(transport + payload));
    }
    std::span<const std::uint8_t> view(bytes);
    // The view shares the vector's storage, so it sees the fields written above, and the vector
    // must not be resized while it is in use.
    put16(bytes, ip + 10, static_cast<std::uint16_t>(~IpPacket::fold(IpPacket::sum(view.subspan(ip, ipHeader)))));
    // The pseudo-header is summed first and carried into the segment's sum: the eight address
    // bytes, the protocol, and the length of header and payload.
    std::uint32_t pseudo =
        IpPacket::sum(view.subspan(ip + 12, 8)) + shape.protocol + static_cast<std::uint32_t>(transport + payload);
    put16(bytes, l4 + (shape.protocol == IpPacket::kTcp ? 16 : 6),
          static_cast<std::uint16_t>(~IpPacket::fold(IpPacket::sum(view.subspan(l4), pseudo))));
    return bytes;
}

// Both checksums of a frame from frame() check out.
bool checksumsHold(const std::vector<std::uint8_t>& bytes)
{
    std::span<const std::uint8_t> view(bytes);
    // Taken from the frame rather than assumed, so frames with options are checked correctly: 0x46
    // gives 6 * 4 = 24.
    const std::size_t ipHeader = static_cast<std::size_t>(bytes[kEthernet] & 0x0f) * 4;
    // The stored checksum is the complement of the rest, so summing over it as well gives 0xffff
    // when nothing is damaged.
    if (IpPacket::fold(IpPacket::sum(view.subspan(kEthernet, ipHeader))) != 0xffff)
        return false;
    const std::size_t l4 = kEthernet + ipHeader;
    std::uint32_t pseudo = IpPacket::sum(view.subspan(kEthernet + 12, 8)) + bytes[kEthernet + 9] +
                           static_cast<std::uint32_t>(bytes.size() - l4);
    return IpPacket::fold(IpPacket::sum(view.subspan(l4), pseudo)) == 0xffff;
}

// Reads the ports right after a 20-byte IP header, so it is meant for frames without options. The
// tests call it on such frames only.
Endpoint source(const std::vector<std::uint8_t>& bytes)
{
    Endpoint out;
    std::copy_n(bytes.begin() + kEthernet + 12, 4, out.address.begin());
    out.port = static_cast<std::uint16_t>(bytes[kEthernet + 20] << 8 | bytes[kEthernet + 21]);
    return out;
}

Endpoint destination(const std::vector<std::uint8_t>& bytes)
{
    Endpoint out;
    std::copy_n(bytes.begin() + kEthernet + 16, 4, out.address.begin());
    out.port = static_cast<std::uint16_t>(bytes[kEthernet + 22] << 8 | bytes[kEthernet + 23]);
    return out;
}

class TunRewriteProgramTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp also skips the test body, so the unloaded program is not run.
        if (::geteuid() != 0)
            GTEST_SKIP() << "loading a BPF program needs root";
        std::string error;
        ASSERT_TRUE(program.load(1, kEthernet, error)) << error;
        // A flow takes two independent entries, one per direction. Each maps the pair a packet
        // carries to the pair it leaves with, and the second undoes the first.
        ASSERT_TRUE(program.add(kClient, kTarget, kPeer, kListener));
        ASSERT_TRUE(program.add(kListener, kPeer, kTarget, kClient));
    }
    TunRewriteProgram program;
};

TEST_F(TunRewriteProgramTest, RewritesTheSegmentsOfKnownFlowsWithWholeChecksumsAndPassesTheRest)
{
    // newFrom and newTo are read only when `rewritten` is set, so the other cases leave them
    // empty.
    struct Case {
        const char* name;
        Endpoint from, to;
        Shape shape;
        bool rewritten;
        Endpoint newFrom, newTo;
    };
    // One port away from the known client, to show that the port is part of the lookup.
    const Endpoint otherClient{{172, 16, 0, 1}, 40001};
    // SYN, FIN, RST, options, fragment and UDP all use endpoints that are in the table, so it is
    // the packet's form that makes them pass.
    const Case cases[] = {
        {"the client's data", kClient, kTarget, {}, true, kPeer, kListener},
        {"a bare ACK from the client", kClient, kTarget, {.tcpFlags = 0x10}, true, kPeer, kListener},
        {"the listener's data", kListener, kPeer, {}, true, kTarget, kClient},
        {"SYN", kClient, kTarget, {.tcpFlags = 0x02}, false, {}, {}},
        {"SYN and ACK", kListener, kPeer, {.tcpFlags = 0x12}, false, {}, {}},
        {"FIN", kClient, kTarget, {.tcpFlags = 0x11}, false, {}, {}},
        {"RST", kListener, kPeer, {.tcpFlags = 0x04}, false, {}, {}},
        {"a flow not in the table", otherClient, kTarget, {}, false, {}, {}},
        {"IP options", kClient, kTarget, {.ipOption = true}, false, {}, {}},
        {"a fragment", kClient, kTarget, {.moreFragments = true}, false, {}, {}},
        {"UDP", kClient, kTarget, {.protocol = IpPacket::kUdp}, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> before = frame(c.from, c.to, c.shape);
        ASSERT_TRUE(checksumsHold(before));
        // run() changes the frame in place; the untouched copy is what the result is compared
        // with.
        std::vector<std::uint8_t> bytes = before;
        std::string error;
        const int verdict = program.run(bytes, error);
        ASSERT_GE(verdict, 0) << error;
        if (!c.rewritten) {
            EXPECT_EQ(verdict, TunRewriteProgram::kPass);
            EXPECT_EQ(bytes, before);
            continue;
        }
        EXPECT_EQ(verdict, TunRewriteProgram::kRedirect);
        ASSERT_EQ(bytes.size(), before.size());
        EXPECT_EQ(source(bytes), c.newFrom);
        EXPECT_EQ(destination(bytes), c.newTo);
        EXPECT_TRUE(checksumsHold(bytes));
        // The gaps between the three compared ranges are what may change: bytes 24 to 37 hold the
        // IP checksum, addresses and ports, and bytes 50 and 51 the TCP checksum. The offsets hold
        // for TCP with a 20-byte IP header, as in every rewritten case.
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + kEthernet + 10, before.begin()) &&
                    std::equal(bytes.begin() + kEthernet + 24, bytes.begin() + kEthernet + 36,
                               before.begin() + kEthernet + 24) &&
                    std::equal(bytes.begin() + kEthernet + 38, bytes.end(), before.begin() + kEthernet + 38))
            << "nothing but the endpoints and checksums changes";
    }
}

TEST_F(TunRewriteProgramTest, AForgottenFlowPassesToTheStack)
{
    // Removes only the client's direction; the entry for the listener's answers is tested below.
    program.remove(kClient, kTarget);
    std::vector<std::uint8_t> bytes = frame(kClient, kTarget, {});
    std::string error;
    EXPECT_EQ(program.run(bytes, error), TunRewriteProgram::kPass) << error;
    EXPECT_EQ(source(bytes), kClient);
    bytes = frame(kListener, kPeer, {});
    EXPECT_EQ(program.run(bytes, error), TunRewriteProgram::kRedirect) << "the other direction stays" << error;
}

} // namespace
} // namespace kelmora::engine
