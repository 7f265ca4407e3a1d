// The engine's process lookup on Windows, with sockets of this test program: the owner tables of TCP and UDP name
// its process, the process its full path, and route rules by program name and path match that path.
#include "route/RouteRule.h"
#include "system/ProcessFinder.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

using namespace kelmora::engine;
namespace asio = boost::asio;

namespace {

std::string ownPath() {
    std::vector<wchar_t> path(32768);
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    int size = WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(length), result.data(), size, nullptr, nullptr);
    return result;
}

std::wstring wide(const std::string& text) {
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length);
    return result;
}

// Windows paths compare without regard to case.
bool samePath(const std::string& a, const std::string& b) {
    return !a.empty() && CompareStringOrdinal(wide(a).c_str(), -1, wide(b).c_str(), -1, TRUE) == CSTR_EQUAL;
}

} // namespace

TEST(ProcessFinder, NamesThisProgramForItsTcpAndUdpSockets) {
    const std::string self = ownPath();
    const auto loopback = asio::ip::make_address("127.0.0.1");
    asio::io_context io;

    // Each socket carries a little data first, as a program's would: wine knows a socket's owner only once the
    // process has used it (Windows always does).
    asio::ip::tcp::acceptor acceptor(io, {loopback, 0});
    asio::ip::tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    asio::ip::tcp::socket server = acceptor.accept();
    char byte = 'k';
    asio::write(client, asio::buffer(&byte, 1));
    asio::read(server, asio::buffer(&byte, 1));
    asio::write(server, asio::buffer(&byte, 1));
    asio::read(client, asio::buffer(&byte, 1));
    const auto clientEnd = client.local_endpoint();
    const auto serverEnd = server.local_endpoint();
    // The connecting end, as its own socket sees it (a flow that enters the device is a program's connection).
    const std::string fromClient =
        ProcessFinder::findPath(true, clientEnd.address(), clientEnd.port(), serverEnd.address(), serverEnd.port());
    EXPECT_TRUE(samePath(fromClient, self)) << fromClient << " / " << self;
    EXPECT_EQ(ProcessFinder::findProcessId(true, clientEnd.address(), clientEnd.port(), serverEnd.address(),
                                           serverEnd.port()),
              GetCurrentProcessId());

    // An unconnected UDP socket: the remote side is whatever the flow was sent to.
    asio::ip::udp::socket udp(io, {loopback, 0});
    const auto udpEnd = udp.local_endpoint();
    udp.send_to(asio::buffer(&byte, 1), udpEnd);
    udp.receive(asio::buffer(&byte, 1));
    const std::string fromUdp =
        ProcessFinder::findPath(false, udpEnd.address(), udpEnd.port(), asio::ip::make_address("192.0.2.1"), 53);
    EXPECT_TRUE(samePath(fromUdp, self)) << fromUdp << " / " << self;

    // A TCP endpoint with another remote side, and a UDP port nobody holds, belong to no program.
    EXPECT_EQ(ProcessFinder::findPath(true, clientEnd.address(), clientEnd.port(), serverEnd.address(),
                                      static_cast<std::uint16_t>(serverEnd.port() + 1)),
              "");
    asio::ip::udp::socket closed(io, {loopback, 0});
    const auto closedEnd = closed.local_endpoint();
    closed.close();
    EXPECT_EQ(ProcessFinder::findPath(false, closedEnd.address(), closedEnd.port(), loopback, 53), "");

    // The path found is what per-application rules look at: its file name for process_name, all of it for
    // process_path.
    RouteContext context;
    context.processPath = fromUdp;
    const std::string fileName = fromUdp.substr(fromUdp.find_last_of('\\') + 1);
    RuleOptions byName;
    byName.processName = {fileName};
    byName.outbound = "direct";
    RuleOptions byPath;
    byPath.processPath = {fromUdp};
    byPath.outbound = "direct";
    RuleOptions other;
    other.processName = {"other.exe"};
    other.outbound = "direct";
    EXPECT_TRUE(RouteRule(byName, nullptr, nullptr).match(context)) << fileName;
    EXPECT_TRUE(RouteRule(byPath, nullptr, nullptr).match(context));
    EXPECT_FALSE(RouteRule(other, nullptr, nullptr).match(context));
}
