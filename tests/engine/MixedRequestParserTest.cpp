#include "proto/MixedRequestParser.h"
#include "proto/Sniffer.h"

#include <gtest/gtest.h>

namespace kelmora::engine {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text)
{
    return {text.begin(), text.end()};
}

TEST(MixedRequestParser, Socks4AndSocks4a)
{
    auto plain = MixedRequestParser::parseSocks4(bytes(std::string("\x04\x01\x00\x50\x7f\x00\x00\x01user\x00", 13)));
    ASSERT_TRUE(plain.isDone());
    EXPECT_EQ(plain.value.destination.toString(), "127.0.0.1:80");
    EXPECT_EQ(plain.consumed, 13u);

    std::string withName("\x04\x01\x01\xbb\x00\x00\x00\x01\x00"
                         "example.com\x00tail",
                         25);
    auto named = MixedRequestParser::parseSocks4(bytes(withName));
    ASSERT_TRUE(named.isDone());
    EXPECT_EQ(named.value.destination.toString(), "example.com:443");
    EXPECT_EQ(named.consumed, withName.size() - 4);
    // Every prefix of a request is incomplete, never an error.
    for (std::size_t length = 0; length < withName.size() - 4; ++length)
        EXPECT_FALSE(MixedRequestParser::parseSocks4(bytes(withName.substr(0, length))).isDone()) << length;
    EXPECT_TRUE(
        MixedRequestParser::parseSocks4(bytes(std::string("\x04\x02\x00\x50\x7f\x00\x00\x01\x00", 9))).isError());
    EXPECT_TRUE(MixedRequestParser::parseSocks4(bytes(std::string(8, '\x04') + std::string(300, 'u'))).isError());
}

TEST(MixedRequestParser, Socks5)
{
    auto greeting = MixedRequestParser::parseSocks5Greeting(bytes(std::string("\x05\x02\x02\x00", 4)));
    ASSERT_TRUE(greeting.isDone());
    EXPECT_TRUE(greeting.value.noAuthOffered);
    EXPECT_FALSE(MixedRequestParser::parseSocks5Greeting(bytes("\x05\x01\x02")).value.noAuthOffered);
    EXPECT_TRUE(MixedRequestParser::parseSocks5Greeting(bytes(std::string("\x05\x00", 2))).isError());

    auto domain = MixedRequestParser::parseSocks5Request(bytes(std::string("\x05\x01\x00\x03\x04test\x00\x50", 11)));
    ASSERT_TRUE(domain.isDone());
    EXPECT_EQ(domain.value.command, 1);
    EXPECT_EQ(domain.value.destination.toString(), "test:80");
    std::string v6("\x05\x01\x00\x04", 4);
    v6 += std::string(15, '\0') + "\x01" + std::string("\x01\xbb", 2);
    auto address = MixedRequestParser::parseSocks5Request(bytes(v6));
    ASSERT_TRUE(address.isDone());
    EXPECT_EQ(address.value.destination.toString(), "[::1]:443");
    EXPECT_TRUE(MixedRequestParser::parseSocks5Request(bytes(std::string("\x05\x01\x00\x09\x00", 5))).isError());
    EXPECT_TRUE(
        MixedRequestParser::parseSocks5Request(bytes(std::string("\x05\x01\x00\x03\x00\x00\x50", 7))).isError());
    EXPECT_TRUE(MixedRequestParser::parseSocks5Request(bytes(std::string("\x05\x01\x00\x03\x03"
                                                                         "a b\x00\x50",
                                                                         10)))
                    .isError());
}

TEST(MixedRequestParser, HttpConnect)
{
    auto request = MixedRequestParser::parseHttp(bytes("CONNECT [::1]:8443 HTTP/1.1\r\nHost: x\r\n\r\nearly"));
    ASSERT_TRUE(request.isDone());
    EXPECT_TRUE(request.value.isConnect);
    EXPECT_EQ(request.value.destination.toString(), "[::1]:8443");
    EXPECT_EQ(request.consumed, 40u);
    EXPECT_FALSE(MixedRequestParser::parseHttp(bytes("CONNECT a.com:443 HTTP/1.1\r\n")).isDone());
    EXPECT_TRUE(MixedRequestParser::parseHttp(bytes("CONNECT a.com HTTP/1.1\r\n\r\n")).isError());
    EXPECT_TRUE(MixedRequestParser::parseHttp(bytes("CONNECT a.com:99999 HTTP/1.1\r\n\r\n")).isError());
}

TEST(MixedRequestParser, PlainHttpIsRewrittenForTheOrigin)
{
    auto request = MixedRequestParser::parseHttp(
        bytes("GET http://Example.com:8080/a?b=1 HTTP/1.1\r\nHost: Example.com:8080\r\nProxy-Connection: keep-alive\r\n"
              "Proxy-Authorization: Basic eDp5\r\nAccept: */*\r\n\r\n"));
    ASSERT_TRUE(request.isDone());
    EXPECT_FALSE(request.value.isConnect);
    EXPECT_EQ(request.value.destination.toString(), "Example.com:8080");
    EXPECT_EQ(request.value.forwardHead(),
              "GET /a?b=1 HTTP/1.1\r\nHost: Example.com:8080\r\nAccept: */*\r\nConnection: close\r\n\r\n");

    auto noPath = MixedRequestParser::parseHttp(bytes("GET http://a.com HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(noPath.isDone());
    EXPECT_EQ(noPath.value.forwardHead(), "GET / HTTP/1.0\r\nHost: a.com\r\nConnection: close\r\n\r\n");
}

TEST(MixedRequestParser, BadHttpRequests)
{
    for (const char* text : {"GET /relative HTTP/1.1\r\n\r\n", "GET https://a.com/ HTTP/1.1\r\n\r\n",
                             "GET http://user@a.com/ HTTP/1.1\r\n\r\n", "GET http://a.com/ HTTP/2\r\n\r\n",
                             "get http://a.com/ HTTP/1.1\r\n\r\n", "GET http://a.com/ HTTP/1.1\r\nNoColon\r\n\r\n",
                             "GET http://a.com/ HTTP/1.1\r\nBad Name: x\r\n\r\n"})
        EXPECT_TRUE(MixedRequestParser::parseHttp(bytes(text)).isError()) << text;
    EXPECT_TRUE(MixedRequestParser::parseHttp(
                    bytes("GET http://a.com/ HTTP/1.1\r\nX: " + std::string(MixedRequestParser::kMaxHttpHead, 'x')))
                    .isError());
}

// A minimal TLS 1.2 ClientHello carrying one server name.
std::vector<std::uint8_t> clientHello(const std::string& name)
{
    std::vector<std::uint8_t> sni{0, 0};
    auto push16 = [](std::vector<std::uint8_t>& out, std::size_t value) {
        out.push_back(static_cast<std::uint8_t>(value >> 8));
        out.push_back(static_cast<std::uint8_t>(value));
    };
    std::vector<std::uint8_t> list{0};
    push16(list, name.size());
    list.insert(list.end(), name.begin(), name.end());
    push16(sni, list.size() + 2);
    push16(sni, list.size());
    sni.insert(sni.end(), list.begin(), list.end());
    std::vector<std::uint8_t> hello{3, 3};
    hello.insert(hello.end(), 32, 0x11);
    hello.push_back(0);
    push16(hello, 2);
    hello.push_back(0x13);
    hello.push_back(0x01);
    hello.push_back(1);
    hello.push_back(0);
    push16(hello, sni.size());
    hello.insert(hello.end(), sni.begin(), sni.end());
    std::vector<std::uint8_t> handshake{1, 0};
    push16(handshake, hello.size());
    handshake.insert(handshake.end(), hello.begin(), hello.end());
    std::vector<std::uint8_t> record{0x16, 3, 1};
    push16(record, handshake.size());
    record.insert(record.end(), handshake.begin(), handshake.end());
    return record;
}

TEST(Sniffer, TlsServerNameAndHttpHost)
{
    auto hello = clientHello("Video.Example.com");
    auto tls = Sniffer::sniff(hello);
    ASSERT_TRUE(tls.isDone());
    EXPECT_EQ(tls.value.protocol, "tls");
    EXPECT_EQ(tls.value.domain, "video.example.com");
    EXPECT_EQ(Sniffer::sniff(std::span(hello).first(hello.size() - 1)).status,
              ParseResult<SniffResult>::Status::NeedMore);
    auto corrupted = hello;
    corrupted[9 + 2 + 32] = 200; // a session id longer than the hello
    EXPECT_TRUE(Sniffer::sniff(corrupted).isError());

    auto http = Sniffer::sniff(bytes("GET / HTTP/1.1\r\nhost: Www.A.com:8080\r\n\r\n"));
    ASSERT_TRUE(http.isDone());
    EXPECT_EQ(http.value.protocol, "http");
    EXPECT_EQ(http.value.domain, "www.a.com");
    EXPECT_EQ(Sniffer::sniff(bytes("GE")).status, ParseResult<SniffResult>::Status::NeedMore);
    EXPECT_TRUE(Sniffer::sniff(bytes("SSH-2.0-OpenSSH\r\n")).isError());
}

} // namespace
} // namespace kelmora::engine
