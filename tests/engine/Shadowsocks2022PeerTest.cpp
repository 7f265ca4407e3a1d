/*
 * Runs the engine against a separate Shadowsocks 2022 server and checks the result from outside,
 * through curl and a SOCKS UDP client. Traffic goes from the client to the engine, on to the peer
 * and then to a local origin or echo server. One test expects intact bytes over both transports;
 * the other starts the peer with a deliberate fault and expects the engine to reject its answers.
 */
#include "support/EngineHarness.h"
#include "support/Peers.h"
#include "support/UdpSupport.h"

#include <gtest/gtest.h>

namespace kelmora::engine::test {
namespace {

const char* const kMethods[] = {"2022-blake3-aes-128-gcm", "2022-blake3-aes-256-gcm", "2022-blake3-chacha20-poly1305"};

// The seed is the first byte and each following byte is 7 higher, modulo 256, so the pattern
// repeats after 256 bytes. The sizes used below, 1, 512, 1400 and 8000, are truncated to the seeds
// 1, 0, 120 and 64.
std::string bytes(std::size_t size, char seed)
{
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>(seed + i * 7);
    return text;
}

TEST(Shadowsocks2022Peer, BytesIntactOverTcpAndUdpThroughEachMethod)
{
    TempDir dir;
    UdpEchoServer echo;
    const std::string body = patternBody(2 * 1024 * 1024);
    for (const char* method : kMethods) {
        SCOPED_TRACE(method);
        Ss2022Server server(dir, method);
        ASSERT_TRUE(server.ready()) << "the Shadowsocks 2022 peer did not start: " << server.log();
        EngineHarness harness;
        harness.startProxying(server.outbound());
        for (const char* mode : {"socks5h", "http", "http-plain"}) {
            auto result = harness.curl(mode, harness.url("127.0.0.1", "/bytes/2097152"));
            EXPECT_EQ(result.exitCode, 0) << mode;
            // Compared through a bool so that a mismatch prints the size and not two megabytes of
            // body.
            EXPECT_TRUE(result.output == body) << mode << ": " << result.output.size() << " bytes";
        }
        SocksUdpClient client(harness.port());
        ASSERT_EQ(client.replyCode(), 0);
        for (std::size_t size : {1u, 512u, 1400u, 8000u}) {
            std::string payload = bytes(size, static_cast<char>(size));
            auto answer = client.roundTrip(loopback(echo.port()), payload);
            ASSERT_TRUE(answer.has_value()) << size;
            EXPECT_TRUE(answer->payload == payload) << size;
            EXPECT_EQ(answer->source.toString(), loopback(echo.port()).toString());
        }
        // The peer's log shows that both went through it, and that the request header was padded.
        const std::string log = server.log();
        EXPECT_NE(log.find("tcp 127.0.0.1:" + std::to_string(harness.origin().port()) + " padding "), std::string::npos)
            << log;
        EXPECT_EQ(log.find(" padding 0\n"), std::string::npos) << log;
        EXPECT_NE(log.find("udp 127.0.0.1:" + std::to_string(echo.port())), std::string::npos) << log;
    }
}

TEST(Shadowsocks2022Peer, ResponseWithStaleTimestampOrAnotherRequestSaltIsRefused)
{
    TempDir dir;
    UdpEchoServer echo;
    struct Case {
        const char* fault;
        const char* logged;
    };
    for (const Case& c :
         {Case{"stale-time", "more than 30 s from the local clock"}, Case{"wrong-salt", "request salt differs"}}) {
        SCOPED_TRACE(c.fault);
        Ss2022Server server(dir, "2022-blake3-aes-256-gcm", c.fault);
        ASSERT_TRUE(server.ready()) << server.log();
        EngineHarness harness;
        harness.startProxying(server.outbound());
        // GoogleTest allows one stdout capture at a time, so GetCapturedStdout has to end this one
        // before the next round begins.
        testing::internal::CaptureStdout();
        auto result = harness.curl("socks5h", harness.url("127.0.0.1", "/bytes/1000"));
        const std::string engineLog = testing::internal::GetCapturedStdout();
        EXPECT_NE(result.exitCode, 0);
        EXPECT_TRUE(result.output.empty()) << result.output.size() << " bytes";
        EXPECT_NE(engineLog.find(c.logged), std::string::npos) << engineLog;
        // The server did forward the request: the refusal is the client's own.
        EXPECT_NE(server.log().find("tcp 127.0.0.1:"), std::string::npos) << server.log();
    }
    // UDP answers out of time are dropped too.
    Ss2022Server stale(dir, "2022-blake3-chacha20-poly1305", "stale-time");
    ASSERT_TRUE(stale.ready());
    EngineHarness harness;
    harness.startProxying(stale.outbound());
    SocksUdpClient client(harness.port());
    ASSERT_EQ(client.replyCode(), 0);
    EXPECT_FALSE(client.roundTrip(loopback(echo.port()), "late", std::chrono::seconds(2)).has_value());
    // The echo server did receive the datagram, so the answer went missing on the way back and not
    // on the way out.
    EXPECT_GT(echo.received(), 0);
}

} // namespace
} // namespace kelmora::engine::test
