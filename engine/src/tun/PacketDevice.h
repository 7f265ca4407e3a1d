#pragma once

#include "proto/IpPacket.h"
#include "transport/Stream.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

namespace kelmora::engine {

struct InboundOptions;

// The packets of a TUN device as the system stack sees them: a frame is one IPv4 or IPv6 packet after
// headerSize() bytes of the device's own. The Linux device (TunDevice) and the Windows one (Wintun) differ only
// here; what is done with the packets is the same.
class PacketDevice {
public:
    using Executor = asio::strand<asio::io_context::executor_type>;
    using Address = std::array<std::uint8_t, 4>;

    // The device of this system, reading on `executor`.
    static std::unique_ptr<PacketDevice> create(Executor executor);

    virtual ~PacketDevice() = default;

    // Creates the device, gives it its address and MTU, and with auto_route routes the machine's traffic into
    // it; returns once it is up. Throws ConfigError with the reason; nothing is left behind then.
    virtual void open(const InboundOptions& options) = 0;
    // One frame into `buffer`; on the executor, one read at a time. The count may exceed the buffer when the
    // device had a larger packet (it is then cut).
    virtual asio::awaitable<std::pair<error_code, std::size_t>> read(std::span<std::uint8_t> buffer) = 0;
    // One frame out; from any thread. A full device drops it, as a network would (no error then).
    virtual error_code write(std::span<const std::uint8_t> frame) = 0;
    // Ends a pending read and every later one (operation_aborted); on the executor. The device itself, its
    // address and routes go with the object.
    virtual void cancel() = 0;

    [[nodiscard]] virtual std::size_t headerSize() const = 0;
    // Whether the frame's TCP or UDP checksum is left for the receiver to complete (checksum offload).
    [[nodiscard]] virtual bool checksumPending(std::span<const std::uint8_t> frame) const = 0;
    [[nodiscard]] virtual const Address& address() const = 0;
    // The other host address of the device's network, used as the source of rewritten connections.
    [[nodiscard]] virtual const Address& peerAddress() const = 0;
    [[nodiscard]] virtual int mtu() const = 0;

    // From now on the device itself rewrites the packets that leave the system from `source` to `destination` into
    // `newSource` -> `newDestination` and hands them back to it, all but those with SYN, FIN or RST, which still
    // reach read(). False when it cannot (the stack rewrites them all then). From any thread.
    virtual bool rewriteFlow(const IpPacket::Endpoint& /*source*/, const IpPacket::Endpoint& /*destination*/,
                             const IpPacket::Endpoint& /*newSource*/, const IpPacket::Endpoint& /*newDestination*/)
    {
        return false;
    }
    // Ends what rewriteFlow started.
    virtual void forgetFlow(const IpPacket::Endpoint& /*source*/, const IpPacket::Endpoint& /*destination*/) {}
};

} // namespace kelmora::engine
