#pragma once

#include "outbound/PacketConn.h"
#include "proto/Destination.h"
#include "transport/Stream.h"

#include <memory>
#include <string>

namespace kelmora::engine {

// One outbound of the document: opens streams to destinations.
class Outbound {
public:
    Outbound(std::string type, std::string tag) : m_type(std::move(type)), m_tag(std::move(tag)) {}
    virtual ~Outbound() = default;
    Outbound(const Outbound&) = delete;
    Outbound& operator=(const Outbound&) = delete;

    [[nodiscard]] const std::string& type() const { return m_type; }
    [[nodiscard]] const std::string& tag() const { return m_tag; }
    [[nodiscard]] std::string name() const { return "outbound/" + m_type + "[" + m_tag + "]"; }

    // The outbound that really carries the traffic (a selector answers with its choice).
    virtual Outbound& resolved() { return *this; }
    // A connected stream to the destination, or null with ec set.
    virtual asio::awaitable<std::unique_ptr<Stream>> dial(const Destination& destination, error_code& ec) = 0;
    // A datagram path, or null with ec set: operation_not_supported when this outbound carries no UDP. Stream
    // protocols open one path per destination; a path of an outbound with sharesPacketConn() serves every one.
    virtual asio::awaitable<std::shared_ptr<PacketConn>> dialPacket(const Destination& destination, error_code& ec)
    {
        (void)destination;
        ec = asio::error::operation_not_supported;
        co_return nullptr;
    }
    // The same for the datagrams of one client, `source` its address and port (empty when the engine itself sends,
    // as the resolver does). Protocols that name the source to their server (XUDP) take it; the rest ignore it.
    virtual asio::awaitable<std::shared_ptr<PacketConn>> dialPacketFrom(const Destination& destination,
                                                                        const Destination& source, error_code& ec)
    {
        (void)source;
        return dialPacket(destination, ec);
    }
    [[nodiscard]] virtual bool sharesPacketConn() const { return false; }

private:
    std::string m_type;
    std::string m_tag;
};

} // namespace kelmora::engine
