// The WebSocket client against a server written out frame by frame on loopback: what a real server may send
// (many small frames, fragments, text, pings, a close) and what it must never send (masked frames, a wrong
// accept key).

#include "transport/TcpStream.h"
#include "transport/WebSocketStream.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kelmora::engine::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes frame(std::uint8_t first, const std::string& payload, bool masked = false)
{
    Bytes out{first};
    const std::size_t size = payload.size();
    const std::uint8_t maskBit = masked ? 0x80 : 0;
    if (size < 126) {
        out.push_back(static_cast<std::uint8_t>(maskBit | size));
    } else {
        out.push_back(maskBit | 126);
        out.push_back(static_cast<std::uint8_t>(size >> 8));
        out.push_back(static_cast<std::uint8_t>(size));
    }
    const std::uint8_t key[4] = {1, 2, 3, 4};
    if (masked)
        out.insert(out.end(), key, key + 4);
    for (std::size_t i = 0; i < size; ++i)
        out.push_back(static_cast<std::uint8_t>(payload[i] ^ (masked ? key[i % 4] : 0)));
    return out;
}

bool readExactly(int fd, std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        ssize_t count = ::recv(fd, data, size, 0);
        if (count <= 0)
            return false;
        data += count;
        size -= static_cast<std::size_t>(count);
    }
    return true;
}

// One frame from the client, unmasked; false when the client did not mask it.
bool readClientFrame(int fd, std::uint8_t& opcode, std::string& payload)
{
    std::uint8_t head[2];
    if (!readExactly(fd, head, 2) || (head[1] & 0x80) == 0)
        return false;
    opcode = head[0] & 0x0f;
    std::uint64_t size = head[1] & 0x7f;
    if (size >= 126) {
        std::uint8_t extended[8];
        const std::size_t width = size == 126 ? 2 : 8;
        if (!readExactly(fd, extended, width))
            return false;
        size = 0;
        for (std::size_t i = 0; i < width; ++i)
            size = (size << 8) | extended[i];
    }
    std::uint8_t key[4];
    payload.resize(static_cast<std::size_t>(size));
    if (!readExactly(fd, key, 4) || !readExactly(fd, reinterpret_cast<std::uint8_t*>(payload.data()), payload.size()))
        return false;
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(payload[i] ^ key[i % 4]);
    return true;
}

std::string acceptFor(const std::string& key)
{
    const std::string material = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[20];
    unsigned int size = 0;
    EVP_Digest(material.data(), material.size(), digest, &size, EVP_sha1(), nullptr);
    unsigned char encoded[32] = {};
    EVP_EncodeBlock(encoded, digest, 20);
    return reinterpret_cast<char*>(encoded);
}

// A server for one connection: it answers the upgrade (with a wrong accept key if asked), then runs `script`.
class ScriptedServer {
public:
    ScriptedServer(bool rightAccept, std::function<void(int)> script)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), size);
        ::listen(m_listener, 1);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this, rightAccept, script = std::move(script)] {
            int client = ::accept(m_listener, nullptr, nullptr);
            std::string head;
            char byte = 0;
            while (head.find("\r\n\r\n") == std::string::npos && ::recv(client, &byte, 1, 0) == 1)
                head.push_back(byte);
            m_request = head;
            const std::string field = "Sec-WebSocket-Key: ";
            const std::size_t at = head.find(field);
            std::string key = at == std::string::npos ? "" : head.substr(at + field.size(), 24);
            std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                 "Sec-WebSocket-Accept: " +
                                 (rightAccept ? acceptFor(key) : acceptFor(key + "x")) + "\r\n\r\n";
            ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            script(client);
            ::close(client);
        });
    }
    ~ScriptedServer()
    {
        finish();
        ::close(m_listener);
    }
    // Waits for the script's end: what it read from the client is only complete then.
    void finish()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;
    [[nodiscard]] unsigned short port() const { return m_port; }
    [[nodiscard]] const std::string& request() const { return m_request; }

private:
    int m_listener = -1;
    unsigned short m_port = 0;
    std::string m_request;
    std::thread m_thread;
};

void sendAll(int fd, const Bytes& bytes)
{
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

struct ClientResult {
    bool opened = false;
    std::vector<std::size_t> reads; // the size of every read until the end
    std::string received;
    error_code end;
};

// Opens the WebSocket, writes `payload` (if any), then reads with a buffer of `readSize` until the stream ends.
ClientResult runClient(unsigned short port, const std::string& payload, std::size_t readSize = 64 * 1024)
{
    ClientResult result;
    asio::io_context io;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            asio::ip::tcp::socket socket(io);
            auto [connectError] = co_await socket.async_connect({asio::ip::address_v4::loopback(), port}, kAwait);
            if (connectError)
                co_return;
            TransportOptions options;
            options.path = "/ws";
            options.headers = {{"Host", "example.test"}};
            error_code ec;
            auto stream = co_await WebSocketStream::open(std::make_unique<TcpStream>(std::move(socket)), options,
                                                         "127.0.0.1:1", ec);
            if (!stream)
                co_return;
            result.opened = true;
            if (!payload.empty())
                co_await stream->write(asio::buffer(payload), ec);
            std::vector<char> buffer(readSize);
            for (;;) {
                std::size_t count = co_await stream->readSome(asio::buffer(buffer), ec);
                if (count == 0) {
                    result.end = ec;
                    co_return;
                }
                result.reads.push_back(count);
                result.received.append(buffer.data(), count);
            }
        },
        asio::detached);
    io.run_for(std::chrono::seconds(10));
    return result;
}

TEST(WebSocketStream, SmallFramesReachTheReaderInLargePiecesAndPingsAreAnswered)
{
    std::string expected;
    std::string pong;
    std::uint8_t pongCode = 0;
    std::uint8_t closeCode = 0;
    std::string closePayload;
    ScriptedServer server(true, [&](int client) {
        // 200 frames of 1000 bytes: binary, a message in fragments, text; a ping among them.
        Bytes burst;
        for (int i = 0; i < 200; ++i) {
            std::string piece(1000, static_cast<char>('a' + i % 26));
            expected += piece;
            std::uint8_t first = i % 3 == 0 ? 0x82 : i % 3 == 1 ? 0x02 : 0x80; // FIN+binary, binary, FIN+continuation
            if (i == 199)
                first = 0x81; // FIN+text
            Bytes bytes = frame(first, piece);
            burst.insert(burst.end(), bytes.begin(), bytes.end());
            if (i == 100) {
                Bytes ping = frame(0x89, "are you there");
                burst.insert(burst.end(), ping.begin(), ping.end());
            }
        }
        sendAll(client, burst);
        readClientFrame(client, pongCode, pong);
        sendAll(client, frame(0x88, std::string("\x03\xe8", 2)));
        readClientFrame(client, closeCode, closePayload);
    });
    ClientResult result = runClient(server.port(), "");
    server.finish();
    ASSERT_TRUE(result.opened);
    EXPECT_EQ(result.received, expected);
    EXPECT_EQ(result.end, asio::error::eof);
    // 200 000 bytes in 64 KiB reads, not one read per frame.
    EXPECT_LE(result.reads.size(), 8U);
    EXPECT_EQ(pongCode, 0xa);
    EXPECT_EQ(pong, "are you there");
    EXPECT_EQ(closeCode, 0x8);
    EXPECT_EQ(closePayload, std::string("\x03\xe8", 2));
    EXPECT_NE(server.request().find("GET /ws HTTP/1.1\r\nHost: example.test\r\n"), std::string::npos);
    EXPECT_NE(server.request().find("Sec-WebSocket-Version: 13\r\n"), std::string::npos);
}

// Frames cut at every kind of place (inside a header, its extended length, a ping, a payload), the pieces sent
// one by one, reach a reader with a large buffer (frames taken apart inside it), with one smaller than a frame,
// and with one smaller than a ping, byte for byte.
TEST(WebSocketStream, FramesCutAnywhereArriveWhole)
{
    Bytes stream;
    std::string expected;
    for (int i = 0; i < 40; ++i) {
        std::string piece(static_cast<std::size_t>(i * 97 % 3000 + (i % 5 == 0 ? 0 : 1)),
                          static_cast<char>('A' + i % 26));
        expected += piece;
        Bytes bytes = frame(0x82, piece);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
        if (i % 7 == 3) {
            Bytes ping = frame(0x89, std::string(120, 'p'));
            stream.insert(stream.end(), ping.begin(), ping.end());
        }
    }
    Bytes close = frame(0x88, std::string("\x03\xe8", 2));
    stream.insert(stream.end(), close.begin(), close.end());
    for (std::size_t readSize : {std::size_t{64 * 1024}, std::size_t{1000}, std::size_t{50}}) {
        SCOPED_TRACE(readSize);
        int pongs = 0;
        ClientResult result;
        {
            ScriptedServer server(true, [&](int client) {
                int one = 1;
                ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                // Pieces of 1, 2, 3, ... 13 bytes, then 1 again: the cuts fall everywhere.
                std::size_t at = 0;
                for (std::size_t size = 1; at < stream.size(); size = size % 13 + 1) {
                    std::size_t take = std::min(size, stream.size() - at);
                    ::send(client, stream.data() + at, take, MSG_NOSIGNAL);
                    at += take;
                    if (at % 5 == 0)
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
                std::uint8_t code = 0;
                std::string payload;
                while (readClientFrame(client, code, payload) && code == 0xa)
                    ++pongs;
            });
            result = runClient(server.port(), "", readSize);
        }
        ASSERT_TRUE(result.opened);
        EXPECT_EQ(pongs, 6);
        EXPECT_EQ(result.received, expected);
        EXPECT_EQ(result.end, asio::error::eof);
        for (std::size_t size : result.reads)
            EXPECT_LE(size, readSize);
    }
}

TEST(WebSocketStream, WritesAreOneMaskedFrameEach)
{
    std::string got;
    std::uint8_t code = 0;
    bool masked = false;
    ScriptedServer server(true, [&](int client) {
        masked = readClientFrame(client, code, got);
        sendAll(client, frame(0x88, ""));
    });
    std::string payload(100 * 1024, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 7);
    ClientResult result = runClient(server.port(), payload);
    server.finish();
    ASSERT_TRUE(result.opened);
    EXPECT_TRUE(masked);
    EXPECT_EQ(code, 0x2);
    EXPECT_EQ(got, payload);
}

// What a server must not do fails the connection; the upgrade itself fails on a wrong accept key.
TEST(WebSocketStream, ServerFaultsFailTheStream)
{
    struct Case {
        const char* name;
        bool rightAccept;
        Bytes sent;
    };
    const std::vector<Case> cases = {
        {"masked frame", true, frame(0x82, "hidden", true)}, {"reserved bit", true, frame(0xc2, "compressed")},
        {"unknown opcode", true, frame(0x83, "x")},          {"fragmented ping", true, frame(0x09, "x")},
        {"wrong accept key", false, frame(0x82, "data")},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        ScriptedServer server(entry.rightAccept, [&](int client) {
            sendAll(client, entry.sent);
            char byte = 0;
            ::recv(client, &byte, 1, 0); // until the client gives up
        });
        ClientResult result = runClient(server.port(), "");
        EXPECT_EQ(result.opened, entry.rightAccept);
        EXPECT_TRUE(result.received.empty());
        if (entry.rightAccept) {
            EXPECT_TRUE(result.end && result.end != asio::error::eof) << result.end.message();
        }
    }
}

} // namespace
} // namespace kelmora::engine::test
