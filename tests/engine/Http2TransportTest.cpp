/*
 * Runs the engine against real HTTP/2 servers and checks that proxied traffic survives the gRPC
 * and HTTP transports. Traffic from curl or a SOCKS5 UDP client enters the engine and leaves
 * through the transport under test. It then reaches v2ray, either directly or through a Go server
 * that ends the transport and forwards the calls. Servers must be up before the engine's document
 * is built, because their ports go into it. Results are judged by the bytes that come back and by
 * the logs of the engine and servers.
 */
#include "support/EngineHarness.h"
#include "support/GoPeers.h"
#include "support/Peers.h"
#include "support/UdpSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace kelmora::engine::test {
namespace {

using Json = nlohmann::ordered_json;

// Each byte is 13 more than the one before, wrapping at 256, so lost or shifted bytes show up in a
// comparison where a constant fill would hide them.
std::string bytes(std::size_t size, char seed)
{
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>(seed + i * 13);
    return text;
}

// Verification stays on, with the test certificate as the trusted one and "localhost" as the name
// to match, so a successful transfer also means the TLS check passed.
Json clientTls(const TestCertificate& certificate)
{
    return {{"enabled", true},
            {"server_name", "localhost"},
            {"insecure", false},
            {"certificate_path", certificate.certificatePath}};
}

// Bytes intact both ways: a 1 MiB download through SOCKS5 and HTTP CONNECT, a 4 MiB upload (more than the
// server's first flow-control window), and datagrams of several sizes.
void expectCarries(EngineHarness& harness, const UdpEchoServer& echo)
{
    const std::string body = patternBody(1024 * 1024);
    for (const char* mode : {"socks5h", "http"}) {
        auto result = harness.curl(mode, harness.url("127.0.0.1", "/bytes/1048576"));
        EXPECT_EQ(result.exitCode, 0) << mode;
        // Compared inside EXPECT_TRUE so that a mismatch reports only the size; EXPECT_EQ would
        // print both bodies of a mebibyte each.
        EXPECT_TRUE(result.output == body) << mode << ": " << result.output.size() << " bytes";
    }
    TempDir dir;
    const std::string upload = dir.file("upload.bin");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before curl opens it.
    std::ofstream(upload, std::ios::binary) << patternBody(4 * 1024 * 1024);
    // The bare "Expect:" removes the header curl would otherwise add to a large body, so it does
    // not wait for a 100 Continue. Curl's own limit of 20 seconds is shorter than the process
    // limit of 25, which lets it end by itself and report why.
    auto sent =
        runProcess({"curl", "-sS", "--max-time", "20", "--noproxy", "", "-x",
                    "socks5h://127.0.0.1:" + std::to_string(harness.port()), "--data-binary", "@" + upload, "-H",
                    "Expect:", "-o", "/dev/null", "-w", "%{http_code}", harness.url("127.0.0.1", "/sink/4194304")},
                   std::chrono::seconds(25));
    // The response body goes to /dev/null and the -w format prints the status, so the output is
    // just the code.
    EXPECT_EQ(sent.output, "204") << sent.exitCode;
    SocksUdpClient client(harness.port());
    // A fatal failure here returns from this helper only; the calling test carries on with its
    // next statement.
    ASSERT_EQ(client.replyCode(), 0);
    // The size doubles as the seed, cut down to a char, so the three datagrams start with
    // different bytes and an answer to one cannot pass for another.
    for (std::size_t size : {1u, 700u, 1400u}) {
        std::string payload = bytes(size, static_cast<char>(size));
        auto answer = client.roundTrip(loopback(echo.port()), payload);
        ASSERT_TRUE(answer.has_value()) << size;
        EXPECT_TRUE(answer->payload == payload) << size;
        // The source seen by the client must be the echo server's own address, which has to travel
        // back through the tunnel with the datagram.
        EXPECT_EQ(answer->source.toString(), loopback(echo.port()).toString());
    }
}

// v2ray inbounds of each protocol on plain TCP, which the gun server forwards its calls to.
std::map<std::string, Json> protocolInbounds()
{
    // The keys are reused as route names on the gun server and as gRPC service names, so the three
    // places have to agree.
    return {{"vless", V2rayServer::vlessTcpInbound()},
            {"vmess", V2rayServer::vmessTcpInbound()},
            {"trojan", V2rayServer::trojanTcpInbound()}};
}

Json protocolOutbound(const std::string& protocol)
{
    if (protocol == "vless")
        return {{"type", "vless"}, {"uuid", V2rayServer::kUuid}};
    if (protocol == "vmess")
        return {{"type", "vmess"}, {"uuid", V2rayServer::kUuid}, {"security", "aes-128-gcm"}};
    // Any name other than the two above lands here, so a new protocol needs its own branch.
    return {{"type", "trojan"}, {"password", V2rayServer::kPassword}};
}

// Sets up the chain the gRPC tests share: v2ray with one plain inbound per protocol, the gun
// server in front of it and a UDP echo server as destination. Each test starts its own engine and
// points it at the gun server, never at v2ray directly.
class GrpcTransport : public testing::Test {
protected:
    void SetUp() override
    {
        KELMORA_REQUIRE_GO_PEERS();
        m_certificate = TestCertificate::make(m_dir);
        ASSERT_TRUE(m_certificate.ok);
        m_v2ray = std::make_unique<V2rayServer>(m_dir, protocolInbounds());
        ASSERT_TRUE(m_v2ray->ready()) << m_v2ray->output();
        // Each service name is mapped to the v2ray port of the same protocol, so v2ray must be
        // started before the gun server is given its routes.
        std::map<std::string, std::uint16_t> routes;
        for (const char* protocol : {"vless", "vmess", "trojan"})
            routes[protocol] = m_v2ray->port(protocol);
        m_gun = std::make_unique<GunServer>(m_dir, routes, &m_certificate);
        ASSERT_TRUE(m_gun->ready()) << m_gun->log();
    }

    Json outbound(const std::string& protocol, const Json& transport) const
    {
        Json outbound = protocolOutbound(protocol);
        outbound["tag"] = "main";
        outbound["server"] = "127.0.0.1";
        // TLS and gRPC end at the gun server, which is why this is its port and why even the
        // Trojan inbound behind it runs on plain TCP.
        outbound["server_port"] = m_gun->port();
        outbound["tls"] = clientTls(m_certificate);
        outbound["transport"] = transport;
        return outbound;
    }

    // Members are destroyed in reverse order, so the gun server goes before the v2ray it forwards
    // to, and the directory they were started with goes after both.
    TempDir m_dir;
    TestCertificate m_certificate;
    std::unique_ptr<V2rayServer> m_v2ray;
    std::unique_ptr<GunServer> m_gun;
    UdpEchoServer m_echo;
};

TEST_F(GrpcTransport, VlessVmessAndTrojanCarryTcpAndUdpOverTls)
{
    for (const char* protocol : {"vless", "vmess", "trojan"}) {
        SCOPED_TRACE(protocol);
        // The document as the application writes it for a grpc link.
        Json transport = {{"type", "grpc"},
                          {"service_name", protocol},
                          {"idle_timeout", "15s"},
                          {"ping_timeout", "15s"},
                          {"permit_without_stream", false}};
        // A new engine for each protocol, so no tunnel from the previous round can carry this
        // round's traffic.
        EngineHarness harness;
        harness.startProxying(outbound(protocol, transport));
        expectCarries(harness, m_echo);
        // The service name becomes the first part of the call's path: "vless" is logged as
        // /vless/Tun.
        EXPECT_NE(m_gun->log().find(std::string("call /") + protocol + "/Tun"), std::string::npos) << m_gun->log();
    }
    // v2ray saw both the TCP destination and the datagrams' one.
    const std::string log = m_v2ray->accessLog();
    // Checked once after the loop, so a single protocol's entries are enough to satisfy these
    // lines; the per-protocol proof is the data check inside the loop.
    EXPECT_NE(log.find("udp:127.0.0.1:" + std::to_string(m_echo.port())), std::string::npos) << log;
    EXPECT_NE(log.find("tcp:127.0.0.1:"), std::string::npos) << log;
}

TEST_F(GrpcTransport, BrowserHelloAndUnknownServiceAndIdlePings)
{
    // The engine's own TLS 1.3 client with Chrome's hello negotiates h2 too, even where the document's ALPN list
    // leaves it out (Go's server refuses a hello without a protocol it serves).
    Json chrome = outbound("vless", {{"type", "grpc"}, {"service_name", "vless"}});
    chrome["tls"]["utls"] = {{"enabled", true}, {"fingerprint", "chrome"}};
    // Offers only HTTP/1.1, so the transfer below can succeed only if the engine adds h2 on its
    // own.
    chrome["tls"]["alpn"] = {"http/1.1"};
    EngineHarness harness;
    harness.startProxying(chrome);
    EXPECT_EQ(harness.curl("socks5h", harness.url("127.0.0.1", "/bytes/300000")).output, patternBody(300000));

    // A service the server does not have: the call ends with a gRPC status, and only that connection fails.
    EngineHarness unknown;
    unknown.startProxying(outbound("vless", {{"type", "grpc"}, {"service_name", "nothing"}}));
    // The engine logs to standard output. The capture surrounds just the failing request, so the
    // text searched afterwards belongs to it.
    testing::internal::CaptureStdout();
    auto refused = unknown.curl("socks5h", unknown.url("127.0.0.1", "/bytes/10"));
    const std::string engineLog = testing::internal::GetCapturedStdout();
    EXPECT_NE(refused.exitCode, 0);
    // Status 12 is gRPC's UNIMPLEMENTED, the code for a service or method the server does not
    // have.
    EXPECT_NE(engineLog.find("gRPC call with status 12"), std::string::npos) << engineLog;

    // A tunnel left idle is pinged after idle_timeout, and stays usable.
    EngineHarness idle;
    idle.startProxying(outbound(
        "vless", {{"type", "grpc"}, {"service_name", "vless"}, {"idle_timeout", "1s"}, {"ping_timeout", "5s"}}));
    SocksUdpClient client(idle.port());
    ASSERT_EQ(client.replyCode(), 0);
    ASSERT_TRUE(client.roundTrip(loopback(m_echo.port()), "before").has_value());
    // Counts the pings in the whole server log, which only grows, so the callers compare two
    // counts and not one absolute number.
    auto pings = [&] {
        const std::string log = m_gun->log();
        std::size_t count = 0;
        for (std::size_t at = log.find("ping 8 bytes"); at != std::string::npos; at = log.find("ping 8 bytes", at + 1))
            ++count;
        return count;
    };
    const std::size_t pingsBefore = pings();
    // With an idle timeout of one second, pings fall due at about 1 s and 2 s; 2.6 s leaves some
    // slack for both without waiting for a third.
    std::this_thread::sleep_for(std::chrono::milliseconds(2600));
    EXPECT_GE(pings(), pingsBefore + 2) << m_gun->log();
    // Uses the same SOCKS5 association as "before", so the answer shows that the session outlived
    // the idle time.
    auto after = client.roundTrip(loopback(m_echo.port()), "after");
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->payload, "after");
}

TEST_F(GrpcTransport, UnansweredPingEndsTheConnection)
{
    std::map<std::string, std::uint16_t> routes{{"vless", m_v2ray->port("vless")}};
    // A second gun server whose mode leaves pings unanswered; the fixture's own one answers them
    // and could not trigger the timeout.
    GunServer silent(m_dir, routes, &m_certificate, GunServer::Mode::SilentPings);
    ASSERT_TRUE(silent.ready()) << silent.log();
    Json document = outbound(
        "vless", {{"type", "grpc"}, {"service_name", "vless"}, {"idle_timeout", "1s"}, {"ping_timeout", "1s"}});
    // outbound() filled in the port of the fixture's server, so it has to be replaced or the
    // engine would connect to the one that answers pings.
    document["server_port"] = silent.port();
    EngineHarness harness;
    harness.startProxying(document);
    SocksUdpClient client(harness.port());
    ASSERT_EQ(client.replyCode(), 0);
    // Started before the first datagram so that the log is already being collected when the
    // connection is opened and later given up.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(client.roundTrip(loopback(m_echo.port()), "before").has_value());
    // Idle for a second, a ping, a second without an answer: the engine gives the connection up.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    const std::string engineLog = testing::internal::GetCapturedStdout();
    // The engine's log shows its decision with the one-second ping_timeout as 1000 ms; the two
    // server checks below confirm that the ping really arrived and that the call ended there.
    EXPECT_NE(engineLog.find("did not answer a keep-alive ping within 1000 ms"), std::string::npos) << engineLog;
    EXPECT_NE(silent.log().find("ping 8 bytes"), std::string::npos) << silent.log();
    EXPECT_NE(silent.log().find("end /vless/Tun"), std::string::npos) << silent.log();
}

TEST(GrpcTransportH2c, VlessWithoutTls)
{
    KELMORA_REQUIRE_GO_PEERS();
    TempDir dir;
    V2rayServer v2ray(dir, std::map<std::string, Json>{{"vless", V2rayServer::vlessTcpInbound()}});
    ASSERT_TRUE(v2ray.ready());
    // The null certificate makes the server speak HTTP/2 without TLS. Its service is called
    // "tunnel" although the protocol is vless, so the name has to come from the document and not
    // from the protocol.
    GunServer gun(dir, std::map<std::string, std::uint16_t>{{"tunnel", v2ray.port("vless")}}, nullptr);
    ASSERT_TRUE(gun.ready()) << gun.log();
    UdpEchoServer echo;
    EngineHarness harness;
    harness.startProxying({{"type", "vless"},
                           {"tag", "main"},
                           {"server", "127.0.0.1"},
                           {"server_port", gun.port()},
                           {"uuid", V2rayServer::kUuid},
                           {"transport", {{"type", "grpc"}, {"service_name", "tunnel"}}}});
    expectCarries(harness, echo);
    EXPECT_NE(gun.log().find("call /tunnel/Tun"), std::string::npos) << gun.log();
}

// v2ray 4.34's "http" transport over TLS: HTTP/2, its host list and path checked by the server.
TEST(HttpTransportOverTls, VlessAgainstV2ray)
{
    TempDir dir;
    TestCertificate certificate = TestCertificate::make(dir);
    ASSERT_TRUE(certificate.ok);
    Json inbound = V2rayServer::vlessTcpInbound();
    inbound["streamSettings"] = {
        {"network", "http"},
        {"security", "tls"},
        {"tlsSettings",
         {{"certificates", {{{"certificateFile", certificate.certificatePath}, {"keyFile", certificate.keyPath}}}}}},
        {"httpSettings", {{"host", {"a.example", "b.example"}}, {"path", "/h2path"}, {"method", "PUT"}}}};
    V2rayServer v2ray(dir, std::map<std::string, Json>{{"h2", inbound}});
    ASSERT_TRUE(v2ray.ready()) << v2ray.output();
    // Builds the client document with the parts the server checks left open, so a case can change
    // the host or path and keep the rest identical.
    auto outbound = [&](const Json& hosts, const std::string& path, const std::string& method = "PUT") {
        return Json{{"type", "vless"},
                    {"tag", "main"},
                    {"server", "127.0.0.1"},
                    {"server_port", v2ray.port("h2")},
                    {"uuid", V2rayServer::kUuid},
                    {"tls", clientTls(certificate)},
                    {"transport",
                     {{"type", "http"},
                      {"host", hosts},
                      {"path", path},
                      {"method", method},
                      {"headers", {{"X-Test", "1"}}},
                      {"idle_timeout", "15s"},
                      {"ping_timeout", "15s"}}}};
    };
    UdpEchoServer echo;
    {
        EngineHarness harness;
        harness.startProxying(outbound(Json::array({"a.example", "b.example"}), "/h2path"));
        expectCarries(harness, echo);
        // Several connections: one host of the list each, every one accepted.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(harness.curl("socks5h", harness.url("127.0.0.1", "/bytes/100")).output, patternBody(100));
    }
    // The curl transfers prove TCP; this entry shows that the datagrams also left through v2ray
    // and were not sent to the echo server directly.
    EXPECT_NE(v2ray.accessLog().find("udp:127.0.0.1:" + std::to_string(echo.port())), std::string::npos);
    // A host or path the server does not serve gets its 404: the connection fails and says so. (v2ray 4.34 does not
    // check the method.)
    struct Refused {
        Json hosts;
        std::string path;
        std::string method;
    };
    // One thing is wrong at a time: the first case has a host outside the server's list with the
    // right path, the second a listed host with a wrong path.
    for (const Refused& c : {Refused{Json::array({"c.example"}), "/h2path", "PUT"},
                             Refused{Json::array({"a.example"}), "/other", "PUT"}}) {
        const std::string& path = c.path;
        EngineHarness harness;
        harness.startProxying(outbound(c.hosts, c.path, c.method));
        // Opened after the engine has started and closed before the checks, so each case searches
        // only the output of its own request.
        testing::internal::CaptureStdout();
        auto result = harness.curl("socks5h", harness.url("127.0.0.1", "/bytes/10"));
        const std::string engineLog = testing::internal::GetCapturedStdout();
        EXPECT_NE(result.exitCode, 0) << path;
        EXPECT_NE(engineLog.find("status 404"), std::string::npos) << engineLog;
    }
}

// What the HTTP transport sends, as a Go HTTP/2 server sees it: the method, the path, one of the hosts per
// connection, the document's headers, and the defaults where the document gives none.
TEST(HttpTransportOverTls, MethodPathHostsAndHeadersReachTheServer)
{
    KELMORA_REQUIRE_GO_PEERS();
    TempDir dir;
    TestCertificate certificate = TestCertificate::make(dir);
    ASSERT_TRUE(certificate.ok);
    V2rayServer v2ray(dir, std::map<std::string, Json>{{"vless", V2rayServer::vlessTcpInbound()}});
    ASSERT_TRUE(v2ray.ready());
    // In this mode the server logs the request line and headers it receives and still forwards the
    // stream to v2ray, so the curl downloads below have to succeed as well.
    GunServer server(dir, std::map<std::string, std::uint16_t>{{"http", v2ray.port("vless")}}, &certificate,
                     GunServer::Mode::Http2);
    ASSERT_TRUE(server.ready()) << server.log();
    auto outbound = [&](const Json& transport) {
        return Json{{"type", "vless"},
                    {"tag", "main"},
                    {"server", "127.0.0.1"},
                    {"server_port", server.port()},
                    {"uuid", V2rayServer::kUuid},
                    {"tls", clientTls(certificate)},
                    {"transport", transport}};
    };
    {
        EngineHarness harness;
        harness.startProxying(outbound({{"type", "http"},
                                        {"host", {"one.example", "two.example"}},
                                        {"path", "custom/path"},
                                        {"method", "POST"},
                                        {"headers", {{"X-Test", "a value"}, {"User-Agent", "kelmora-test"}}}}));
        // Each curl run is a new connection and uses one host of the list. Sixteen of them give
        // both names ample chance to turn up in the log.
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(harness.curl("socks5h", harness.url("127.0.0.1", "/bytes/100")).output, patternBody(100));
    }
    std::string log = server.log();
    EXPECT_NE(log.find("request POST one.example /custom/path HTTP/2.0"), std::string::npos) << log;
    EXPECT_NE(log.find("request POST two.example /custom/path HTTP/2.0"), std::string::npos) << log;
    EXPECT_NE(log.find("header X-Test: a value"), std::string::npos) << log;
    EXPECT_NE(log.find("header User-Agent: kelmora-test"), std::string::npos) << log;
    // The document's User-Agent must replace the default and not be sent next to it. This has to
    // be checked before the second engine runs, because that one puts the default agent into the
    // same log.
    EXPECT_EQ(log.find("Go-http-client"), std::string::npos) << log;

    // Without method, hosts and headers: PUT to the server's own address, Go's user agent.
    EngineHarness plain;
    plain.startProxying(outbound({{"type", "http"}}));
    EXPECT_EQ(plain.curl("socks5h", plain.url("127.0.0.1", "/bytes/100")).output, patternBody(100));
    // The log is read again because the earlier string was taken before this request was made.
    log = server.log();
    // Without a host list the authority is the server's address with its port, and without a path
    // the request goes to "/".
    EXPECT_NE(log.find("request PUT 127.0.0.1:" + std::to_string(server.port()) + " / HTTP/2.0"), std::string::npos)
        << log;
    EXPECT_NE(log.find("header User-Agent: Go-http-client/2.0"), std::string::npos) << log;
}

} // namespace
} // namespace kelmora::engine::test
