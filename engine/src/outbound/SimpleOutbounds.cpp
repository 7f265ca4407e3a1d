#include "outbound/SimpleOutbounds.h"

#include "common/Log.h"
#include "dns/DnsResolver.h"
#include "transport/Datagrams.h"
#include "transport/Dialer.h"
#include "transport/SocketMark.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/this_coro.hpp>

namespace kelmora::engine {

asio::awaitable<std::unique_ptr<Stream>> DirectOutbound::dial(const Destination& destination, error_code& ec)
{
    co_return co_await Dialer::connect(m_resolver, destination.host(), destination.port, ec);
}

namespace {

// Sends from local sockets, one per address family, opened when first needed. Names are resolved with the engine's
// resolver; answers are reported with the address they came from.
class DirectPacketConn final : public PacketConn, public std::enable_shared_from_this<DirectPacketConn> {
public:
    DirectPacketConn(const asio::any_io_executor& executor, DnsResolver& resolver, std::string tag)
        : m_v4(executor), m_v6(executor), m_resolver(resolver), m_tag(std::move(tag))
    {
    }

    void start(Receiver receiver) override { m_receiver = std::move(receiver); }

    asio::awaitable<void> send(const Destination& destination, std::span<const std::uint8_t> payload,
                               error_code& ec) override
    {
        asio::ip::address address = destination.address;
        if (destination.isDomain()) {
            auto addresses = co_await m_resolver.resolve(destination.domain, ec);
            if (ec)
                co_return;
            if (addresses.empty()) {
                ec = asio::error::host_not_found;
                co_return;
            }
            address = addresses.front();
        }
        if (m_closed) {
            ec = asio::error::operation_aborted;
            co_return;
        }
        asio::ip::udp::socket& socket = address.is_v4() ? m_v4 : m_v6;
        if (!socket.is_open()) {
            auto protocol = address.is_v4() ? asio::ip::udp::v4() : asio::ip::udp::v6();
            socket.open(protocol, ec);
            if (!ec && !SocketMark::apply(socket))
                ec = error_code(errno, asio::error::get_system_category());
            if (!ec)
                socket.bind({protocol, 0}, ec);
            if (!ec)
                socket.non_blocking(true, ec);
            if (ec) {
                error_code ignored;
                socket.close(ignored);
                co_return;
            }
            asio::co_spawn(
                socket.get_executor(), [self = shared_from_this(), &socket]() { return self->readLoop(socket); },
                asio::detached);
        }
        socket.send_to(asio::buffer(payload.data(), payload.size()), {address, destination.port}, 0, ec);
        if (ec == asio::error::would_block || ec == asio::error::no_buffer_space)
            ec = {};
    }

    void close() override
    {
        if (m_closed)
            return;
        m_closed = true;
        error_code ignored;
        m_v4.close(ignored);
        m_v6.close(ignored);
    }

private:
    asio::awaitable<void> readLoop(asio::ip::udp::socket& socket)
    {
        error_code ec = co_await receiveDatagrams(
            socket, [this] { return m_closed; },
            [this](const asio::ip::udp::endpoint& sender, std::span<const std::uint8_t> datagram) {
                Destination source;
                source.address = unmappedAddress(sender.address());
                source.port = sender.port();
                if (m_receiver)
                    m_receiver(source, datagram);
            });
        if (ec)
            logDebug(m_tag, "UDP receive: " + ec.message());
        if (m_closed)
            m_receiver = nullptr;
    }

    asio::ip::udp::socket m_v4;
    asio::ip::udp::socket m_v6;
    DnsResolver& m_resolver;
    std::string m_tag;
    Receiver m_receiver;
    bool m_closed = false;
};

} // namespace

asio::awaitable<std::shared_ptr<PacketConn>> DirectOutbound::dialPacket(const Destination&, error_code& ec)
{
    ec = {};
    co_return std::make_shared<DirectPacketConn>(co_await asio::this_coro::executor, m_resolver, name());
}

asio::awaitable<std::unique_ptr<Stream>> BlockOutbound::dial(const Destination&, error_code& ec)
{
    ec = asio::error::access_denied;
    co_return nullptr;
}

asio::awaitable<std::unique_ptr<Stream>> DnsOutbound::dial(const Destination&, error_code& ec)
{
    ec = asio::error::operation_not_supported;
    co_return nullptr;
}

} // namespace kelmora::engine
