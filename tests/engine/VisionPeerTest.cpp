// The VLESS flow xtls-rprx-vision through the engine's mixed inbound, against the Vision server of our own
// (tests/peers/vision-server) behind Go's TLS and behind REALITY: bytes arrive intact, TCP and UDP (XUDP), and the
// server's report says whether each direction left the outer TLS for the raw TCP connection and what XUDP carried.
#include "probe/UrlTester.h"
#include "support/EngineHarness.h"
#include "support/GoPeers.h"
#include "support/PatternBody.h"
#include "support/Peers.h"
#include "support/UdpSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <thread>

namespace kelmora::engine::test {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kUuid = "b831381d-6324-4d53-ad4f-8cda48b30811";

// A TCP echo server on 127.0.0.1, one thread per connection, each closing once its client has.
class EchoServer {
public:
    EchoServer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 8);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            for (int client; (client = ::accept(m_listener, nullptr, nullptr)) >= 0;) {
                std::thread([client] {
                    char buffer[16384];
                    for (ssize_t count; (count = ::recv(client, buffer, sizeof buffer, 0)) > 0;) {
                        if (::send(client, buffer, static_cast<std::size_t>(count), MSG_NOSIGNAL) != count)
                            break;
                    }
                    ::close(client);
                }).detach();
            }
        });
    }
    ~EchoServer()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_thread.join();
    }
    [[nodiscard]] std::uint16_t port() const { return m_port; }

private:
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::thread m_thread;
};

// A TLS 1.3 client of its own (Python's ssl) through the mixed inbound's SOCKS5: sends 256 KiB to `port` and
// prints "echoed" when they all came back unchanged.
std::string echoThroughProxy(std::uint16_t proxyPort, std::uint16_t port)
{
    const std::string script = R"(
import socket, ssl, sys
s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=20)
s.sendall(b'\x05\x01\x00'); s.recv(2)
s.sendall(b'\x05\x01\x00\x01' + socket.inet_aton('127.0.0.1') + int(sys.argv[2]).to_bytes(2, 'big'))
reply = b''
while len(reply) < 10: reply += s.recv(10 - len(reply))
context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
context.minimum_version = ssl.TLSVersion.TLSv1_3
t = context.wrap_socket(s, server_hostname='localhost')
data = bytes(range(256)) * 1024
for at in range(0, len(data), 16384): t.sendall(data[at:at + 16384])
got = b''
while len(got) < len(data):
    piece = t.recv(65536)
    if not piece: break
    got += piece
print('echoed' if got == data else 'mismatch after %d bytes' % len(got))
)";
    return runProcess({"python3", "-c", script, std::to_string(proxyPort), std::to_string(port)},
                      std::chrono::seconds(30))
        .output;
}

class VisionPeer : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!missingGoPeers().empty())
            return;
        s_dir = new TempDir;
        s_tlsDir = new TempDir;
        s_realityDir = new TempDir;
        TlsPeer::Options site;
        site.names = "camouflage.test";
        site.groups = "x25519";
        s_site = new TlsPeer(*s_dir, "camouflage", site);
        s_tls = new VisionServer(*s_tlsDir, {kUuid});
        VisionServer::Options reality{kUuid, true, "127.0.0.1:" + std::to_string(s_site->port()),
                                      s_site->certificatePath()};
        s_reality = new VisionServer(*s_realityDir, reality);
    }
    static void TearDownTestSuite()
    {
        delete s_tls;
        delete s_reality;
        delete s_site;
        delete s_tlsDir;
        delete s_realityDir;
        delete s_dir;
    }
    void SetUp() override
    {
        KELMORA_REQUIRE_GO_PEERS();
        ASSERT_TRUE(s_site->ready()) << s_site->output();
        ASSERT_TRUE(s_tls->ready()) << s_tls->output();
        ASSERT_TRUE(s_reality->ready()) << s_reality->output();
    }

    static Json outbound(bool reality, const std::string& flow = "xtls-rprx-vision")
    {
        Json tls = {{"enabled", true}};
        VisionServer* server = reality ? s_reality : s_tls;
        if (reality) {
            tls["server_name"] = "camouflage.test";
            tls["reality"] = {{"enabled", true}, {"public_key", server->publicKey()}, {"short_id", "0123456789abcdef"}};
        } else {
            tls["server_name"] = "localhost";
            tls["insecure"] = true;
        }
        return {{"type", "vless"},
                {"tag", "main"},
                {"server", "127.0.0.1"},
                {"server_port", server->port()},
                {"uuid", kUuid},
                {"flow", flow},
                {"tls", tls}};
    }

    static TempDir* s_dir;
    static TempDir* s_tlsDir; // the servers' files have fixed names: one folder each
    static TempDir* s_realityDir;
    static TlsPeer* s_site;
    static VisionServer* s_tls;
    static VisionServer* s_reality;
};

TempDir* VisionPeer::s_dir = nullptr;
TempDir* VisionPeer::s_tlsDir = nullptr;
TempDir* VisionPeer::s_realityDir = nullptr;
TlsPeer* VisionPeer::s_site = nullptr;
VisionServer* VisionPeer::s_tls = nullptr;
VisionServer* VisionPeer::s_reality = nullptr;

// An inner TLS 1.3 stream (an HTTPS origin: Go's TLS in front of the harness's HTTP origin) switches both
// directions to the raw copy: after that the server's outer TLS reads and writes no record. Plain HTTP inside
// stays padded for the first packets and then goes through the outer TLS unchanged.
TEST_F(VisionPeer, BytesArriveIntactAndAnInnerTls13StreamIsCopiedRaw)
{
    const std::string body = patternBody(400000);
    for (bool reality : {false, true}) {
        for (bool innerTls : {true, false}) {
            SCOPED_TRACE(std::string(reality ? "reality" : "tls") + (innerTls ? " / https" : " / http"));
            VisionServer& server = reality ? *s_reality : *s_tls;
            const std::size_t before = server.reports().size();
            EngineHarness harness;
            harness.startProxying(outbound(reality));
            TempDir dir;
            TlsPeer::Options https;
            https.upstream = "127.0.0.1:" + std::to_string(harness.origin().port());
            std::unique_ptr<TlsPeer> origin;
            std::string url = harness.url("127.0.0.1", "/bytes/400000");
            if (innerTls) {
                origin = std::make_unique<TlsPeer>(dir, "https", https);
                ASSERT_TRUE(origin->ready()) << origin->output();
                url = "https://127.0.0.1:" + std::to_string(origin->port()) + "/bytes/400000";
            }
            auto result = runProcess({"curl", "-sS", "-k", "--http1.1", "--max-time", "20", "--noproxy", "", "-x",
                                      "socks5h://127.0.0.1:" + std::to_string(harness.port()), url},
                                     std::chrono::seconds(25));
            EXPECT_EQ(result.exitCode, 0);
            EXPECT_TRUE(result.output == body) << result.output.size() << " bytes: " << result.output.substr(0, 200);
            harness.stop();
            // The report line is written when the server's side of the connection ends.
            std::vector<nlohmann::json> reports;
            for (int i = 0; i < 50 && (reports = server.reports()).size() <= before; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ASSERT_GT(reports.size(), before) << server.output();
            const nlohmann::json& report = reports.back();
            SCOPED_TRACE(report.dump());
            EXPECT_FALSE(report.contains("error"));
            if (innerTls) {
                EXPECT_EQ(report["uplink"], "direct");
                EXPECT_EQ(report["downlink"], "direct");
                EXPECT_EQ(report["records_read_after_direct"], 0);
                EXPECT_EQ(report["records_written_after_direct"], 0);
                // All but the first records of the answer, which went in the last padded frame.
                EXPECT_GT(report["raw_down"].get<std::int64_t>(), 300000);
            } else {
                // A one-packet request leaves the uplink padded: padding ends only once the packets to look
                // at (both directions together) are used up.
                EXPECT_NE(report["uplink"], "direct");
                EXPECT_EQ(report["downlink"], "plain");
                EXPECT_EQ(report["raw_down"], 0);
                EXPECT_EQ(report["raw_up"], 0);
            }
        }
    }
}

// What the client sends after its own switch goes over the raw connection too: an upload through an inner TLS 1.3
// stream to an echo server comes back whole, and the server read it raw.
TEST_F(VisionPeer, AnUploadAfterTheSwitchGoesRaw)
{
    EchoServer echo;
    for (bool reality : {false, true}) {
        SCOPED_TRACE(reality ? "reality" : "tls");
        VisionServer& server = reality ? *s_reality : *s_tls;
        const std::size_t before = server.reports().size();
        TempDir dir;
        TlsPeer::Options options;
        options.upstream = "127.0.0.1:" + std::to_string(echo.port());
        TlsPeer origin(dir, "tls-echo", options);
        ASSERT_TRUE(origin.ready()) << origin.output();
        EngineHarness harness;
        harness.startProxying(outbound(reality));
        EXPECT_EQ(echoThroughProxy(harness.port(), origin.port()), "echoed\n");
        harness.stop();
        std::vector<nlohmann::json> reports;
        for (int i = 0; i < 50 && (reports = server.reports()).size() <= before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_GT(reports.size(), before) << server.output();
        const nlohmann::json& report = reports.back();
        EXPECT_EQ(report["uplink"], "direct") << report.dump();
        EXPECT_EQ(report["downlink"], "direct") << report.dump();
        EXPECT_GT(report["raw_up"].get<std::int64_t>(), 200000) << report.dump();
        EXPECT_GT(report["raw_down"].get<std::int64_t>(), 200000) << report.dump();
    }
}

// The delay test dials the flow like a connection does, over TLS and over REALITY.
TEST_F(VisionPeer, DelayTestThroughVision)
{
    HttpTestServer origin;
    Json overTls = outbound(false);
    overTls["tag"] = "tls";
    Json overReality = outbound(true);
    overReality["tag"] = "reality";
    Json request = {{"url", "http://127.0.0.1:" + std::to_string(origin.port()) + "/generate_204"},
                    {"timeout_ms", 20000},
                    {"outbounds", {overTls, overReality}}};
    std::map<std::size_t, UrlTestResult> results;
    UrlTester::run(request.dump(), [&](std::size_t index, const UrlTestResult& result) { results[index] = result; });
    ASSERT_EQ(results.size(), 2U);
    for (std::size_t index : {0U, 1U})
        EXPECT_GE(results[index].delayMs, 0) << index << ": " << results[index].error << ": " << results[index].reason;
    EXPECT_EQ(origin.requests(), 2);
}

// The flow needs TLS 1.3 outside: a server that speaks only TLS 1.2 gets no request, and the connection fails.
TEST_F(VisionPeer, ServerWithOnlyTls12IsRefused)
{
    TempDir dir;
    VisionServer::Options options{kUuid};
    options.tls12Only = true;
    VisionServer server(dir, options);
    ASSERT_TRUE(server.ready()) << server.output();
    Json main = outbound(false);
    main["server_port"] = server.port();
    EngineHarness harness;
    harness.startProxying(main);
    auto result = harness.curl("socks5h", harness.url("127.0.0.1", "/bytes/1000"));
    EXPECT_NE(result.exitCode, 0);
    EXPECT_EQ(harness.origin().requests(), 0);
    harness.stop();
    for (const nlohmann::json& report : server.reports())
        EXPECT_FALSE(report.contains("target")) << report.dump();
}

// The mux (XUDP) connections among the reports from `before` on, once `count` of them have come.
std::vector<nlohmann::json> muxReports(const VisionServer& server, std::size_t before, std::size_t count)
{
    std::vector<nlohmann::json> found;
    for (int i = 0; i < 50; ++i) {
        found.clear();
        std::vector<nlohmann::json> reports = server.reports();
        for (std::size_t at = before; at < reports.size(); ++at) {
            if (reports[at].value("target", "") == "v1.mux.cool")
                found.push_back(reports[at]);
        }
        if (found.size() >= count)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return found;
}

// UDP goes as XUDP: one mux connection per SOCKS5 association, each datagram naming its destination and each
// answer its source. Datagrams to two echo servers, one of them 8 KiB (the most a mux packet holds), come back
// intact and in order, over TLS and over REALITY. A larger one and one to port 443 (refused by the flow, as Xray
// refuses QUIC through it) never reach the server, and the association carries on. A second association is a
// second connection with a global ID of its own.
TEST_F(VisionPeer, UdpGoesAsXudpWithTheAddressOfEachDatagram)
{
    using namespace std::chrono_literals;
    UdpEchoServer first;
    UdpEchoServer second;
    for (bool reality : {false, true}) {
        SCOPED_TRACE(reality ? "reality" : "tls");
        VisionServer& server = reality ? *s_reality : *s_tls;
        const std::size_t before = server.reports().size();
        EngineHarness harness;
        harness.startProxying(outbound(reality));
        {
            SocksUdpClient client(harness.port());
            ASSERT_EQ(client.replyCode(), 0);
            // The first datagram waits for the dial (and may be sent again meanwhile): take every echo of it.
            auto hello = client.roundTrip(loopback(first.port()), "hello");
            ASSERT_TRUE(hello);
            EXPECT_EQ(hello->payload, "hello");
            while (client.receive(300ms)) {
            }
            std::vector<std::string> payloads;
            for (int i = 0; i < 10; ++i)
                payloads.push_back("datagram " + std::to_string(i) + patternBody(static_cast<std::size_t>(i) * 150));
            payloads.push_back(patternBody(8192));
            for (std::size_t i = 0; i < payloads.size(); ++i) {
                SCOPED_TRACE(i);
                const Destination to = loopback(i % 2 == 0 ? second.port() : first.port());
                client.send(to, payloads[i]);
                auto reply = client.receive(5s);
                ASSERT_TRUE(reply);
                EXPECT_EQ(reply->source.toString(), to.toString());
                EXPECT_TRUE(reply->payload == payloads[i]) << reply->payload.size() << " bytes";
            }
            client.send(loopback(first.port()), patternBody(8193));
            client.send(loopback(443), "quic");
            client.send(loopback(first.port()), "after");
            auto after = client.receive(5s);
            ASSERT_TRUE(after);
            EXPECT_EQ(after->payload, "after");

            SocksUdpClient other(harness.port());
            auto answer = other.roundTrip(loopback(second.port()), "other");
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->payload, "other");
        }
        harness.stop();
        std::vector<nlohmann::json> reports = muxReports(server, before, 2);
        ASSERT_EQ(reports.size(), 2U) << server.output();
        std::set<std::string> ids;
        for (const nlohmann::json& report : reports) {
            SCOPED_TRACE(report.dump());
            EXPECT_FALSE(report.contains("error"));
            ASSERT_EQ(report["global_ids"].size(), 1U);
            const std::string id = report["global_ids"][0];
            EXPECT_EQ(id.size(), 16U);
            EXPECT_NE(id, "0000000000000000");
            ids.insert(id);
        }
        EXPECT_EQ(ids.size(), 2U);
        // The association with the many datagrams: both echo servers, none of the two refused datagrams, and the
        // flow's padding over in both directions once the packets it looks at were used up (no inner TLS).
        const nlohmann::json& busy = reports[0].value("datagrams_up", 0) > 1 ? reports[0] : reports[1];
        EXPECT_EQ(busy["uplink"], "plain") << busy.dump();
        EXPECT_EQ(busy["downlink"], "plain") << busy.dump();
        EXPECT_EQ(busy["udp_targets"].size(), 2U) << busy.dump();
        EXPECT_GE(busy["datagrams_up"].get<int>(), 13) << busy.dump();
        for (const auto& target : busy["udp_targets"])
            EXPECT_EQ(target.get<std::string>().find(":443"), std::string::npos) << busy.dump();
    }
}

} // namespace
} // namespace kelmora::engine::test
