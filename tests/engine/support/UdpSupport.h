#pragma once

#include "proto/Destination.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace kelmora::engine::test {

// A UDP echo server on 127.0.0.1: every datagram goes back to its sender unchanged.
class UdpEchoServer {
public:
    UdpEchoServer();
    ~UdpEchoServer();
    [[nodiscard]] unsigned short port() const { return m_port; }
    [[nodiscard]] int received() const { return m_received.load(); }

private:
    void receive();

    boost::asio::io_context m_io;
    boost::asio::ip::udp::socket m_socket;
    boost::asio::ip::udp::endpoint m_sender;
    unsigned char m_buffer[65536];
    unsigned short m_port = 0;
    std::atomic<int> m_received{0};
    std::thread m_thread;
};

// A SOCKS5 client of the UDP ASSOCIATE command: the TCP control connection and a UDP socket on 127.0.0.1.
class SocksUdpClient {
public:
    struct Datagram {
        Destination source;
        std::string payload;
    };

    explicit SocksUdpClient(unsigned short proxyPort);
    // The reply code of the association request (0 success); -1 when the proxy did not answer.
    [[nodiscard]] int replyCode() const { return m_replyCode; }
    // Where the proxy takes datagrams.
    [[nodiscard]] const boost::asio::ip::udp::endpoint& relay() const { return m_relay; }

    void send(const Destination& destination, const std::string& payload, std::uint8_t fragment = 0);
    // Sends raw bytes to the relay (a malformed header).
    void sendRaw(const std::string& bytes);
    std::optional<Datagram> receive(std::chrono::milliseconds limit);
    // Sends and waits for the answer, sending again a few times while none comes (the first datagram to a
    // destination waits for the outbound's dial).
    std::optional<Datagram> roundTrip(const Destination& destination, const std::string& payload,
                                      std::chrono::milliseconds limit = std::chrono::seconds(8));
    void closeControl();

private:
    boost::asio::io_context m_io;
    boost::asio::ip::tcp::socket m_control;
    boost::asio::ip::udp::socket m_udp;
    boost::asio::ip::udp::endpoint m_relay;
    int m_replyCode = -1;
};

// 127.0.0.1:port as a destination.
Destination loopback(unsigned short port);
// A DNS query for an A record of `name` with id 0x1234.
std::string dnsQuery(const std::string& name);

} // namespace kelmora::engine::test
