#include "support/UdpSupport.h"

#include "proto/PacketFraming.h"
#include "proto/SocksAddress.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace kelmora::engine::test {

namespace asio = boost::asio;

UdpEchoServer::UdpEchoServer() : m_socket(m_io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0))
{
    m_port = m_socket.local_endpoint().port();
    receive();
    m_thread = std::thread([this] { m_io.run(); });
}

UdpEchoServer::~UdpEchoServer()
{
    asio::post(m_io, [this] { m_socket.close(); });
    m_thread.join();
}

void UdpEchoServer::receive()
{
    m_socket.async_receive_from(asio::buffer(m_buffer), m_sender, [this](boost::system::error_code ec, std::size_t n) {
        if (ec == asio::error::operation_aborted || !m_socket.is_open())
            return;
        if (!ec) {
            ++m_received;
            boost::system::error_code ignored;
            m_socket.send_to(asio::buffer(m_buffer, n), m_sender, 0, ignored);
        }
        receive();
    });
}

SocksUdpClient::SocksUdpClient(unsigned short proxyPort) : m_control(m_io), m_udp(m_io)
{
    boost::system::error_code ec;
    m_udp.open(asio::ip::udp::v4());
    m_udp.bind({asio::ip::make_address("127.0.0.1"), 0});
    m_control.connect({asio::ip::make_address("127.0.0.1"), proxyPort}, ec);
    if (ec)
        return;
    unsigned char greeting[] = {5, 1, 0};
    asio::write(m_control, asio::buffer(greeting), ec);
    unsigned char method[2] = {};
    asio::read(m_control, asio::buffer(method), ec);
    if (ec || method[0] != 5 || method[1] != 0)
        return;
    unsigned char request[] = {5, 3, 0, 1, 0, 0, 0, 0, 0, 0};
    asio::write(m_control, asio::buffer(request), ec);
    unsigned char head[4] = {};
    asio::read(m_control, asio::buffer(head), ec);
    if (ec || head[0] != 5)
        return;
    m_replyCode = head[1];
    std::size_t rest = head[3] == 1 ? 4 + 2 : head[3] == 4 ? 16 + 2 : 0;
    if (rest == 0)
        return;
    std::vector<std::uint8_t> address{head[3]};
    address.resize(1 + rest);
    asio::read(m_control, asio::buffer(address.data() + 1, rest), ec);
    auto parsed = SocksAddress::parse(address);
    if (!ec && parsed.isDone())
        m_relay = {parsed.value.address, parsed.value.port};
}

void SocksUdpClient::send(const Destination& destination, const std::string& payload, std::uint8_t fragment)
{
    std::vector<std::uint8_t> datagram;
    SocksUdpHeader::write(destination, {reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()},
                          datagram);
    datagram[2] = fragment;
    boost::system::error_code ignored;
    m_udp.send_to(asio::buffer(datagram), m_relay, 0, ignored);
}

void SocksUdpClient::sendRaw(const std::string& bytes)
{
    boost::system::error_code ignored;
    m_udp.send_to(asio::buffer(bytes), m_relay, 0, ignored);
}

std::optional<SocksUdpClient::Datagram> SocksUdpClient::receive(std::chrono::milliseconds limit)
{
    std::vector<std::uint8_t> buffer(65536);
    asio::ip::udp::endpoint sender;
    std::optional<std::size_t> received;
    m_udp.async_receive_from(asio::buffer(buffer), sender, [&](boost::system::error_code ec, std::size_t n) {
        if (!ec)
            received = n;
    });
    m_io.restart();
    m_io.run_for(limit);
    if (!m_io.stopped()) {
        m_udp.cancel();
        m_io.restart();
        m_io.run();
    }
    if (!received || sender != m_relay)
        return std::nullopt;
    auto parsed = SocksUdpHeader::parse(std::span<const std::uint8_t>(buffer.data(), *received));
    if (!parsed.isDone() || parsed.value.fragment != 0)
        return std::nullopt;
    const auto& payload = parsed.value.packet.payload;
    return Datagram{parsed.value.packet.destination, std::string(payload.begin(), payload.end())};
}

std::optional<SocksUdpClient::Datagram>
SocksUdpClient::roundTrip(const Destination& destination, const std::string& payload, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        send(destination, payload);
        auto answer = receive(std::chrono::milliseconds(1500));
        if (answer)
            return answer;
    }
    return std::nullopt;
}

void SocksUdpClient::closeControl()
{
    boost::system::error_code ignored;
    m_control.close(ignored);
}

Destination loopback(unsigned short port)
{
    Destination destination;
    destination.address = asio::ip::make_address("127.0.0.1");
    destination.port = port;
    return destination;
}

std::string dnsQuery(const std::string& name)
{
    std::string query("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t dot = name.find('.', start);
        if (dot == std::string::npos)
            dot = name.size();
        query += static_cast<char>(dot - start);
        query += name.substr(start, dot - start);
        start = dot + 1;
    }
    query += std::string("\x00\x00\x01\x00\x01", 5);
    return query;
}

} // namespace kelmora::engine::test
