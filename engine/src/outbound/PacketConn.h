#pragma once

#include "proto/Destination.h"
#include "transport/Stream.h"

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <functional>
#include <span>

namespace kelmora::engine {

// A datagram path through one outbound, made by Outbound::dialPacket. Everything about it (its sockets, its
// coroutines and the receiver's calls) runs on the strand it was dialed on.
class PacketConn {
public:
    using Receiver = std::function<void(const Destination& source, std::span<const std::uint8_t> payload)>;

    virtual ~PacketConn() = default;
    // Delivers datagrams from the far side until close(). Called once, right after the dial.
    virtual void start(Receiver receiver) = 0;
    // Sends one datagram. A datagram the path cannot carry fails with message_size; one its protocol refuses (a port
    // it does not carry) fails with operation_not_supported, the path saying why; a full socket drops it silently.
    // The path stays open after each of these.
    virtual asio::awaitable<void> send(const Destination& destination, std::span<const std::uint8_t> payload,
                                       error_code& ec) = 0;
    // Closes at once; the receiver is not called afterwards. Safe to call more than once.
    virtual void close() = 0;
};

} // namespace kelmora::engine
