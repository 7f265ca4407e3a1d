#pragma once

#include "tun/RouteNetlink.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kelmora::engine {

struct InboundOptions;

// A Linux TUN device ("/dev/net/tun", one packet per read and write, each after a virtio_net_hdr, kVnetHeader
// bytes) with its IPv4
// address, MTU and link state set through netlink, and with auto_route its policy routing:
//   table kTable:   default dev <device>
//   rule  kPriority: not fwmark kMark lookup kTable         (IPv4)
//   rule  kPriority: not fwmark kMark unreachable            (IPv6, with strict_route: the device has no IPv6)
// The engine marks its own sockets with kMark (SocketMark), so they leave through the machine's own routes.
// Closing the descriptor takes the device and its routes away; the rules are deleted by close(), and rules that a
// killed run left behind are recognised by their priority, mark and action and deleted by the next open().
class TunDevice {
public:
    static constexpr std::uint32_t kTable = 2022;
    static constexpr std::uint32_t kPriority = 9000;
    static constexpr std::uint32_t kMark = 0x2023;
    // The virtio_net_hdr before every packet: the kernel may hand over TCP segments of up to 64 KiB with their
    // checksum still to be completed (TSO and checksum offload), and takes such packets back the same way.
    static constexpr std::size_t kVnetHeader = 10;

    TunDevice() = default;
    ~TunDevice();
    TunDevice(const TunDevice&) = delete;
    TunDevice& operator=(const TunDevice&) = delete;

    // Returns once the device is up and routed; throws ConfigError with the reason otherwise (nothing is left).
    void open(const InboundOptions& options);
    void close();

    [[nodiscard]] int descriptor() const { return m_descriptor; }
    [[nodiscard]] int ifindex() const { return m_ifindex; }
    [[nodiscard]] const std::array<std::uint8_t, 4>& address() const { return m_address; }
    // The other host address of the device's network, used as the source of rewritten connections.
    [[nodiscard]] const std::array<std::uint8_t, 4>& peerAddress() const { return m_peer; }
    [[nodiscard]] int mtu() const { return m_mtu; }

    // The rules open() adds for these options.
    static std::vector<RouteNetlink::Rule> rulesFor(bool strictRoute);
    // Deletes rules of ours that an earlier run left; gives the number deleted.
    static int removeStaleRules(RouteNetlink& netlink);

private:
    int m_descriptor = -1;
    int m_ifindex = 0;
    std::array<std::uint8_t, 4> m_address{};
    std::array<std::uint8_t, 4> m_peer{};
    int m_mtu = 0;
    std::vector<RouteNetlink::Rule> m_rules;
};

} // namespace kelmora::engine
