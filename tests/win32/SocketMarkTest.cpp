// While a TUN device routes the machine, the engine binds its own sockets to the interface found before (Windows:
// IP_UNICAST_IF, IPV6_UNICAST_IF). Under wine the loopback interface stands in for the default one.
#include "transport/SocketMark.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

using namespace kelmora::engine;
namespace asio = boost::asio;

TEST(SocketMark, BindsTheEngineSocketsToTheInterfaceItIsGiven) {
    sockaddr_in loopbackAddress{};
    loopbackAddress.sin_family = AF_INET;
    loopbackAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    DWORD loopback = 0;
    ASSERT_EQ(GetBestInterfaceEx(reinterpret_cast<sockaddr*>(&loopbackAddress), &loopback),
              static_cast<DWORD>(NO_ERROR));

    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    SocketMark::setInterfaces(loopback, 0);
    asio::ip::tcp::socket socket(io);
    socket.open(asio::ip::tcp::v4());
    EXPECT_TRUE(SocketMark::apply(socket));
    DWORD bound = 0;
    int length = sizeof bound;
    ASSERT_EQ(getsockopt(socket.native_handle(), IPPROTO_IP, IP_UNICAST_IF, reinterpret_cast<char*>(&bound), &length),
              0);
    EXPECT_EQ(ntohl(bound), loopback); // network byte order for IPv4
    boost::system::error_code ec;
    socket.connect(acceptor.local_endpoint(), ec);
    EXPECT_FALSE(ec) << ec.message();

    // An IPv6 socket without an IPv6 interface is left alone.
    asio::ip::udp::socket v6(io);
    v6.open(asio::ip::udp::v6());
    EXPECT_TRUE(SocketMark::apply(v6));

    // With nothing set (no TUN device) sockets stay as they are.
    SocketMark::set(0);
    asio::ip::tcp::socket plain(io);
    plain.open(asio::ip::tcp::v4());
    EXPECT_TRUE(SocketMark::apply(plain));
    bound = 1;
    ASSERT_EQ(getsockopt(plain.native_handle(), IPPROTO_IP, IP_UNICAST_IF, reinterpret_cast<char*>(&bound), &length),
              0);
    EXPECT_EQ(bound, 0u);
}
