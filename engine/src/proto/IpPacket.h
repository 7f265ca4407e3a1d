#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kelmora::engine {

// An IPv4 packet as read from a TUN device, with the TCP or UDP ports where it carries one. Parsing keeps only
// offsets into the caller's bytes; rewriting changes addresses and ports in place and mends the IP and transport
// checksums incrementally (RFC 1624), so a relayed packet costs no pass over its payload.
class IpPacket {
public:
    static constexpr std::uint8_t kIcmp = 1;
    static constexpr std::uint8_t kTcp = 6;
    static constexpr std::uint8_t kUdp = 17;
    static constexpr std::uint8_t kTcpSyn = 0x02;
    static constexpr std::uint8_t kTcpAck = 0x10;

    using Address = std::array<std::uint8_t, 4>;

    struct Endpoint {
        Address address{};
        std::uint16_t port = 0;
        bool operator==(const Endpoint&) const = default;
        auto operator<=>(const Endpoint&) const = default;
    };

    // Null for anything but a whole, well-formed IPv4 packet. A fragment parses with `fragment` set and no ports.
    static std::optional<IpPacket> parse(std::span<const std::uint8_t> bytes);

    [[nodiscard]] std::uint8_t protocol() const { return m_protocol; }
    [[nodiscard]] bool fragment() const { return m_fragment; }
    [[nodiscard]] Endpoint source() const { return m_source; }
    [[nodiscard]] Endpoint destination() const { return m_destination; }
    [[nodiscard]] std::uint8_t tcpFlags() const { return m_tcpFlags; }
    [[nodiscard]] std::size_t length() const { return m_length; }
    // The transport payload (UDP only).
    [[nodiscard]] std::span<const std::uint8_t> udpPayload(std::span<const std::uint8_t> bytes) const;

    // Puts new endpoints into `bytes` (the packet this was parsed from) and corrects the checksums. With
    // `partialChecksum` (a packet handed over by the kernel for checksum offload) the transport checksum field holds
    // only the pseudo-header's sum, not inverted, and the rest is summed later: only the addresses count then.
    void rewrite(std::span<std::uint8_t> bytes, const Endpoint& source, const Endpoint& destination,
                 bool partialChecksum = false);

    // A whole IPv4/UDP packet with both checksums.
    static std::vector<std::uint8_t> makeUdp(const Endpoint& source, const Endpoint& destination,
                                             std::span<const std::uint8_t> payload);
    // The Internet checksum of `bytes` added to `sum` (not yet folded or inverted).
    static std::uint32_t sum(std::span<const std::uint8_t> bytes, std::uint32_t sum = 0);
    static std::uint16_t fold(std::uint32_t sum);

private:
    std::uint8_t m_protocol = 0;
    bool m_fragment = false;
    std::size_t m_headerLength = 0;
    std::size_t m_length = 0;
    Endpoint m_source;
    Endpoint m_destination;
    std::uint8_t m_tcpFlags = 0;
};

} // namespace kelmora::engine
