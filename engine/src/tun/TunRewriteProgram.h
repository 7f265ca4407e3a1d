#pragma once

#include "proto/IpPacket.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelmora::engine {

// The system stack's address and port rewrite done by the kernel itself, for the segments that make up nearly all
// of a TCP flow: a BPF program on the device's egress (tcx) looks the four endpoints of each IPv4/TCP packet
// leaving through the device up in a table that the stack fills, rewrites a known packet in place (checksums mended
// incrementally, a partial checksum only for the pseudo-header) and turns it back into the device's receive side,
// so it never reaches the device's queue nor our read and write. Packets with SYN, FIN or RST, those of flows not in
// the table and everything else pass on to the device as before; the stack sees them and keeps its flows up to date.
// Needs CAP_BPF and CAP_NET_ADMIN and Linux 6.6 (tcx); open() fails without, and the stack rewrites everything.
class TunRewriteProgram {
public:
    using Endpoint = IpPacket::Endpoint;

    TunRewriteProgram() = default;
    ~TunRewriteProgram();
    TunRewriteProgram(const TunRewriteProgram&) = delete;
    TunRewriteProgram& operator=(const TunRewriteProgram&) = delete;

    // Loads the program and its table and attaches it to the device `ifindex`; false with the reason otherwise
    // (nothing is left then). Closing takes the program off the device.
    bool open(int ifindex, std::string& error);
    void close();
    [[nodiscard]] bool isOpen() const { return m_link >= 0; }

    // Packets from `source` to `destination` leave the device as `newSource` -> `newDestination`; false when the
    // table is full (the stack goes on rewriting them).
    bool add(const Endpoint& source, const Endpoint& destination, const Endpoint& newSource,
             const Endpoint& newDestination);
    void remove(const Endpoint& source, const Endpoint& destination);

    // For tests: loads the program for frames after `linkHeader` bytes, attached nowhere, and runs it on one frame
    // (BPF_PROG_TEST_RUN: the kernel gives frames an Ethernet header there), which it changes as the device would;
    // gives the program's verdict (kPass, kRedirect), or -1 with the reason.
    bool load(int ifindex, std::size_t linkHeader, std::string& error);
    int run(std::vector<std::uint8_t>& frame, std::string& error) const;
    static constexpr int kPass = 0;
    static constexpr int kRedirect = 7;

    static constexpr std::uint32_t kMaxFlows = 65536;

private:
    int m_map = -1;
    int m_program = -1;
    int m_link = -1;
};

} // namespace kelmora::engine
