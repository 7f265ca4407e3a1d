#pragma once

#include "outbound/Outbound.h"

namespace kelmora::engine {

class DnsResolver;

// "direct": resolves the name with the engine's resolver and connects from this host.
class DirectOutbound final : public Outbound {
public:
    DirectOutbound(std::string tag, DnsResolver& resolver) : Outbound("direct", std::move(tag)), m_resolver(resolver) {}
    asio::awaitable<std::unique_ptr<Stream>> dial(const Destination& destination, error_code& ec) override;
    // One pair of local UDP sockets (IPv4, IPv6) for every destination of an association.
    asio::awaitable<std::shared_ptr<PacketConn>> dialPacket(const Destination& destination, error_code& ec) override;
    [[nodiscard]] bool sharesPacketConn() const override { return true; }

private:
    DnsResolver& m_resolver;
};

// "block": refuses every connection.
class BlockOutbound final : public Outbound {
public:
    explicit BlockOutbound(std::string tag) : Outbound("block", std::move(tag)) {}
    asio::awaitable<std::unique_ptr<Stream>> dial(const Destination& destination, error_code& ec) override;
};

// "dns": the session answers DNS-over-TCP queries itself with the engine's resolver; dialing is never used.
class DnsOutbound final : public Outbound {
public:
    explicit DnsOutbound(std::string tag) : Outbound("dns", std::move(tag)) {}
    asio::awaitable<std::unique_ptr<Stream>> dial(const Destination& destination, error_code& ec) override;
};

// "selector": the outbound chosen by default; the engine has no run-time switching.
class SelectorOutbound final : public Outbound {
public:
    SelectorOutbound(std::string tag, Outbound& selected) : Outbound("selector", std::move(tag)), m_selected(selected)
    {
    }
    Outbound& resolved() override { return m_selected.resolved(); }
    asio::awaitable<std::unique_ptr<Stream>> dial(const Destination& destination, error_code& ec) override
    {
        return m_selected.dial(destination, ec);
    }
    asio::awaitable<std::shared_ptr<PacketConn>> dialPacket(const Destination& destination, error_code& ec) override
    {
        return m_selected.dialPacket(destination, ec);
    }
    asio::awaitable<std::shared_ptr<PacketConn>> dialPacketFrom(const Destination& destination,
                                                                const Destination& source, error_code& ec) override
    {
        return m_selected.dialPacketFrom(destination, source, ec);
    }
    [[nodiscard]] bool sharesPacketConn() const override { return m_selected.sharesPacketConn(); }

private:
    Outbound& m_selected;
};

} // namespace kelmora::engine
