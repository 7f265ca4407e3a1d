#include "tun/TcpNat.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelmora::engine {
namespace {

using Endpoint = IpPacket::Endpoint;
using namespace std::chrono_literals;

constexpr std::uint8_t kSyn = IpPacket::kTcpSyn;
constexpr std::uint8_t kAck = IpPacket::kTcpAck;
constexpr std::uint8_t kFin = 0x01 | IpPacket::kTcpAck;
constexpr std::uint8_t kRst = 0x04;

const Endpoint kClient{{172, 16, 0, 1}, 40000};
const Endpoint kTarget{{198, 18, 0, 2}, 80};
const TcpNat::Clock::time_point kStart{};

TEST(TcpNat, AnOpeningSynMakesAFlowThatBothDirectionsFind)
{
    TcpNat nat;
    EXPECT_FALSE(nat.outbound(kClient, kTarget, kAck, kStart)) << "a segment of no known flow";
    auto port = nat.outbound(kClient, kTarget, kSyn, kStart);
    ASSERT_TRUE(port);
    EXPECT_EQ(nat.outbound(kClient, kTarget, kSyn, kStart), port) << "a repeated SYN keeps its port";
    EXPECT_EQ(nat.outbound(kClient, kTarget, kAck, kStart), port);
    auto back = nat.inbound(*port, kSyn | kAck, kStart);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->client, kClient);
    EXPECT_EQ(back->target, kTarget);
    EXPECT_EQ(nat.accepted(*port)->target, kTarget);
    EXPECT_FALSE(nat.inbound(static_cast<std::uint16_t>(*port + 1), kAck, kStart));

    const Endpoint otherClient{{172, 16, 0, 1}, 40001};
    EXPECT_NE(nat.outbound(otherClient, kTarget, kSyn, kStart), port);
}

TEST(TcpNat, AnEndedFlowLingersThenItsPortIsReused)
{
    TcpNat nat;
    auto port = *nat.outbound(kClient, kTarget, kSyn, kStart);
    nat.accepted(port);
    nat.outbound(kClient, kTarget, kFin, kStart);
    EXPECT_TRUE(nat.inbound(port, kFin, kStart + 1s)) << "late segments of an ending flow still pass";
    EXPECT_TRUE(nat.outbound(kClient, kTarget, kAck, kStart + 1s));

    for (int i = 1; i < 65536 - TcpNat::kFirstPort; ++i) {
        auto taken = nat.outbound({{10, 0, 0, 1}, static_cast<std::uint16_t>(i)}, kTarget, kSyn, kStart + 1s);
        ASSERT_TRUE(taken) << i;
        nat.accepted(*taken);
    }
    const Endpoint late{{10, 0, 0, 2}, 1};
    EXPECT_FALSE(nat.outbound(late, kTarget, kSyn, kStart + 2s)) << "the ended flow still lingers";
    EXPECT_EQ(nat.outbound(late, kTarget, kSyn, kStart + 1s + TcpNat::kLinger), port);
}

TEST(TcpNat, ANewConnectionBetweenTheSameEndpointsGetsAPortOfItsOwn)
{
    TcpNat nat;
    auto port = *nat.outbound(kClient, kTarget, kSyn, kStart);
    nat.outbound(kClient, kTarget, kRst, kStart + 1s);
    auto again = nat.outbound(kClient, kTarget, kSyn, kStart + 2s);
    ASSERT_TRUE(again);
    EXPECT_NE(*again, port);
    EXPECT_EQ(nat.size(), 1u);
    EXPECT_FALSE(nat.inbound(port, kAck, kStart + 2s));
}

TEST(TcpNat, ASynTheListenerNeverTookIsForgotten)
{
    TcpNat nat;
    auto port = *nat.outbound(kClient, kTarget, kSyn, kStart);
    auto answered = *nat.outbound({{172, 16, 0, 1}, 1}, kTarget, kSyn, kStart);
    nat.accepted(answered);
    // Every other port is in use now; only the unanswered SYN's port can be taken back once it is old enough.
    for (int i = 2; i < 65536 - TcpNat::kFirstPort; ++i) {
        auto taken = nat.outbound({{10, 0, 0, 1}, static_cast<std::uint16_t>(i)}, kTarget, kSyn, kStart);
        ASSERT_TRUE(taken) << i;
        nat.accepted(*taken);
    }
    EXPECT_FALSE(nat.outbound({{10, 0, 0, 2}, 1}, kTarget, kSyn, kStart + 1s)) << "no port is free";
    EXPECT_EQ(nat.outbound({{10, 0, 0, 2}, 1}, kTarget, kSyn, kStart + TcpNat::kUnanswered), port);
}

// The device rewrites a flow's segments itself between these events, so each flow must open once and end once,
// whichever way it ends, or segments of a gone flow would still be rewritten to a port given to another.
TEST(TcpNat, TellsItsObserverOfEachFlowOpeningAndEndingOnce)
{
    struct Event {
        std::uint16_t port;
        Endpoint client;
        bool open;
        bool operator==(const Event&) const = default;
    };
    std::vector<Event> events;
    auto observe = [&](TcpNat& nat) {
        nat.setObserver([&](std::uint16_t port, const TcpNat::Flow& flow, bool open) {
            EXPECT_EQ(flow.target, kTarget);
            events.push_back({port, flow.client, open});
        });
    };
    auto expect = [&](std::vector<Event> wanted, const char* step) {
        EXPECT_EQ(events, wanted) << step;
        events.clear();
    };

    // Both FINs, then a new connection between the same endpoints, then an RST from either side.
    TcpNat nat;
    observe(nat);
    auto first = *nat.outbound(kClient, kTarget, kSyn, kStart);
    nat.outbound(kClient, kTarget, kSyn, kStart);
    nat.inbound(first, kSyn | kAck, kStart);
    nat.accepted(first);
    nat.outbound(kClient, kTarget, kAck, kStart);
    expect({{first, kClient, true}}, "opened once, a repeated SYN included");
    nat.outbound(kClient, kTarget, kFin, kStart);
    expect({}, "half closed");
    nat.inbound(first, kFin, kStart);
    nat.outbound(kClient, kTarget, kAck, kStart);
    expect({{first, kClient, false}}, "both FINs");
    auto second = *nat.outbound(kClient, kTarget, kSyn, kStart + 1s);
    expect({{second, kClient, true}}, "the same endpoints again");
    nat.inbound(second, kRst, kStart + 1s);
    nat.outbound(kClient, kTarget, kRst, kStart + 1s);
    expect({{second, kClient, false}}, "RST");

    // A SYN the listener never took, forgotten when its port is taken back.
    TcpNat full;
    observe(full);
    auto lost = *full.outbound(kClient, kTarget, kSyn, kStart);
    for (int i = 1; i < 65536 - TcpNat::kFirstPort; ++i) {
        auto taken = full.outbound({{10, 0, 0, 1}, static_cast<std::uint16_t>(i)}, kTarget, kSyn, kStart);
        ASSERT_TRUE(taken) << i;
        full.accepted(*taken);
    }
    events.clear();
    const Endpoint late{{10, 0, 0, 2}, 1};
    auto reused = full.outbound(late, kTarget, kSyn, kStart + TcpNat::kUnanswered);
    ASSERT_EQ(reused, lost);
    expect({{lost, kClient, false}, {lost, late, true}}, "an unanswered SYN's port taken back");
}

} // namespace
} // namespace kelmora::engine
