/*
 * Sends curl transfers through the engine to a local bridge that speaks the HTTP transports, and
 * checks both the bytes that come back and the request heads the bridge received. The fixture
 * starts v2ray first, because a relaying bridge needs its port; the test then points the engine's
 * outbound at the bridge, so data runs from curl through the engine, the bridge and v2ray to the
 * harness's own server. The parameterised tests use the bridge without a relay: it replies with
 * fixed bytes, and a second request shows whether the engine survived them.
 */
#include "support/EngineHarness.h"
#ifndef _WIN32
#include "support/GoPeers.h"
#endif
#include "support/Peers.h"

#include <gtest/gtest.h>

namespace kelmora::engine::test {
namespace {

using Json = nlohmann::ordered_json;

// The port is that of the bridge or the TLS peer, not of v2ray. Callers add "transport" and "tls"
// to the returned object before handing it to the harness.
Json vlessTo(std::uint16_t port)
{
    return {{"type", "vless"},
            {"tag", "main"},
            {"server", "127.0.0.1"},
            {"server_port", port},
            {"uuid", V2rayServer::kUuid}};
}

// v2ray 4.34 has neither the HTTP upgrade nor the HTTP/1.1 transport: our bridge terminates them and hands the
// stream to v2ray's plain VLESS inbound.
class Transports : public testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can use m_v2ray without
    // checking it again.
    void SetUp() override
    {
        // The map key "vless" is the name the tests later pass to port() to find this inbound.
        m_v2ray = std::make_unique<V2rayServer>(
            m_dir, std::map<std::string, Json>{
                       {"vless",
                        {{"protocol", "vless"},
                         {"settings", {{"clients", {{{"id", V2rayServer::kUuid}}}}, {"decryption", "none"}}}}}});
        ASSERT_TRUE(m_v2ray->ready());
    }

    // Each call runs an engine of its own, which is gone when the call returns; the bridge belongs
    // to the caller, so its recorded heads can be read afterwards.
    void expectTransfer(const Json& outbound)
    {
        EngineHarness harness;
        harness.startProxying(outbound);
        // The size has to match the number in the URL below, since the body is compared whole.
        const std::string body = patternBody(300000);
        for (const char* mode : {"socks5h", "http"}) {
            auto result = harness.curl(mode, harness.url("127.0.0.1", "/bytes/300000"));
            EXPECT_EQ(result.exitCode, 0) << mode;
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing 300000 bytes; the size
            // alone tells a cut transfer from a corrupted one.
            EXPECT_TRUE(result.output == body) << mode << ": " << result.output.size();
        }
    }

    // Declared before the server so that it is destroyed after it: the server is built on this
    // directory.
    TempDir m_dir;
    std::unique_ptr<V2rayServer> m_v2ray;
};

TEST_F(Transports, HttpUpgrade)
{
    TransportBridge bridge(TransportBridge::Mode::HttpUpgrade, "/up", m_v2ray->port("vless"));
    Json outbound = vlessTo(bridge.port());
    // The path is written without its slash while the bridge is set to "/up", so the transfer also
    // shows that the engine puts the slash in front.
    outbound["transport"] = {
        {"type", "httpupgrade"}, {"host", "up.example"}, {"path", "up"}, {"headers", {{"X-Test", "1"}}}};
    expectTransfer(outbound);
    // front() on an empty vector is undefined, hence the fatal assertion before it.
    ASSERT_FALSE(bridge.heads().empty());
    const std::string head = bridge.heads().front();
    // The leading line break ties the match to the start of a header line, so a longer header name
    // that ends in the same letters does not count.
    EXPECT_NE(head.find("\r\nHost: up.example"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nX-Test: 1"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nConnection: Upgrade"), std::string::npos) << head;
}

TEST_F(Transports, HttpOneOneWithoutTls)
{
    TransportBridge bridge(TransportBridge::Mode::Http, "/h", m_v2ray->port("vless"));
    Json outbound = vlessTo(bridge.port());
    // "host" is a list for this transport, where the HTTP upgrade takes a single string.
    outbound["transport"] = {{"type", "http"},       {"host", {"h.example"}},     {"path", "/h"},
                             {"method", "PUT"},      {"headers", Json::object()}, {"idle_timeout", "15s"},
                             {"ping_timeout", "15s"}};
    expectTransfer(outbound);
    ASSERT_FALSE(bridge.heads().empty());
    EXPECT_NE(bridge.heads().front().find("\r\nHost: h.example"), std::string::npos);
}

#ifndef _WIN32
// The HTTP upgrade over the engine's own TLS client (a browser's hello): Go's TLS server terminates TLS in front of
// the bridge, and records the hello it received.
TEST_F(Transports, HttpUpgradeOverABrowsersHello)
{
    KELMORA_REQUIRE_GO_PEERS();
    TransportBridge bridge(TransportBridge::Mode::HttpUpgrade, "/up", m_v2ray->port("vless"));
    TlsPeer::Options options;
    // The chain is built from the far end: the bridge must be listening before its address can be
    // given to the TLS peer, and the peer before its port can go into the outbound.
    options.upstream = "127.0.0.1:" + std::to_string(bridge.port());
    options.record = true;
    TlsPeer peer(m_dir, "site", options);
    ASSERT_TRUE(peer.ready()) << peer.output();
    Json outbound = vlessTo(peer.port());
    outbound["transport"] = {
        {"type", "httpupgrade"}, {"host", "up.example"}, {"path", "/up"}, {"headers", Json::object()}};
    // The peer's own certificate is given as the one to check against, so the handshake succeeds
    // without turning verification off.
    outbound["tls"] = {{"enabled", true},
                       {"server_name", "localhost"},
                       {"certificate_path", peer.certificatePath()},
                       {"utls", {{"enabled", true}, {"fingerprint", "firefox"}}}};
    expectTransfer(outbound);
    // Heads seen by the bridge show that the decrypted stream really passed through it behind the
    // TLS peer.
    EXPECT_FALSE(bridge.heads().empty());
    const std::vector<nlohmann::json> records = peer.records();
    ASSERT_FALSE(records.empty()) << peer.output();
    for (const nlohmann::json& record : records)
        EXPECT_EQ(record["handshake"], "ok");
    // Firefox's hello, with the ALPN this transport asks for (http/1.1); later connections resume the session, and
    // their hellos carry the ticket besides.
    EXPECT_EQ(records.front()["ja4"], "t13d1517h1_8daaf6152771_3cbfd9057e0d");
}
#endif

TEST_F(Transports, WrongUpgradeAnswerFailsTheConnection)
{
    // The bridge is set to "/other" and the outbound asks for "/up". v2ray itself is running, so
    // curl's failure comes from the upgrade and not from a dead upstream.
    TransportBridge bridge(TransportBridge::Mode::HttpUpgrade, "/other", m_v2ray->port("vless"));
    EngineHarness harness;
    Json outbound = vlessTo(bridge.port());
    outbound["transport"] = {{"type", "httpupgrade"}, {"host", ""}, {"path", "/up"}, {"headers", Json::object()}};
    harness.startProxying(outbound);
    EXPECT_NE(harness.curl("socks5h", harness.url("127.0.0.1", "/bytes/10")).exitCode, 0);
}

struct HostileReply {
    // Becomes the last part of the test's name, so it must be unique and made of letters and
    // digits.
    const char* name;
    // JSON text without "server_port": the port is known only once the bridge listens, and the
    // test fills it in.
    const char* outbound;
    // A std::string rather than a C string, because a reply may hold zero bytes.
    std::string reply;
};

class HostileServer : public testing::TestWithParam<HostileReply> {};

// A server that answers with nonsense ends that connection only; the engine keeps serving others.
TEST_P(HostileServer, ClosesOnlyThatConnection)
{
    TransportBridge hostile(TransportBridge::Mode::FixedReply, "", 0, GetParam().reply);
    EngineHarness harness;
    Json outbound = Json::parse(GetParam().outbound);
    outbound["server_port"] = hostile.port();
    harness.setMain(outbound);
    harness.addRule({{"domain_suffix", {"direct.test"}}, {"outbound", "direct"}});
    harness.addRule({{"ip_cidr", {"127.0.0.1/32"}}, {"outbound", "proxy"}});
    harness.start();
    EXPECT_NE(harness.curl("socks5h", harness.url("127.0.0.1", "/bytes/1000")).exitCode, 0);
    // Without this, a connection that was never made would pass for one that was refused because
    // of the reply.
    EXPECT_GE(hostile.accepted(), 1);
    EXPECT_EQ(harness.curl("socks5h", harness.url("a.direct.test", "/bytes/1000")).output, patternBody(1000));
}

// The lengths place the damage. With aes-128-gcm a Shadowsocks stream opens with a 16-byte salt
// and an 18-byte sealed length, so 16 + 10 bytes end inside that length; the forged case has a
// full 32-byte salt and 18 bytes that cannot be opened. The VLESS reply gives its length, 2 + 7 =
// 9, because the literal would otherwise end at its zero byte.
INSTANTIATE_TEST_SUITE_P(
    Replies, HostileServer,
    testing::Values(HostileReply{"VmessWrongResponseHeader",
                                 R"({"type": "vmess", "tag": "main", "server": "127.0.0.1", "uuid":
                         "b831381d-6324-4d53-ad4f-8cda48b30811", "security": "aes-128-gcm"})",
                                 std::string(200, 'x')},
                    HostileReply{
                        "ShadowsocksTruncatedChunk",
                        R"({"type": "shadowsocks", "tag": "main", "server": "127.0.0.1", "method": "aes-128-gcm",
                         "password": "p"})",
                        std::string(16 + 10, 's')},
                    HostileReply{"ShadowsocksForgedChunk",
                                 R"({"type": "shadowsocks", "tag": "main", "server": "127.0.0.1",
                         "method": "chacha20-ietf-poly1305", "password": "p"})",
                                 std::string(32 + 18 + 40, 'f')},
                    HostileReply{"VlessUnknownVersion",
                                 R"({"type": "vless", "tag": "main", "server": "127.0.0.1", "uuid":
                         "b831381d-6324-4d53-ad4f-8cda48b30811"})",
                                 std::string("\x07\x00payload", 9)},
                    HostileReply{"TlsGarbage",
                                 R"({"type": "trojan", "tag": "main", "server": "127.0.0.1", "password": "p",
                         "tls": {"enabled": true, "server_name": "localhost", "insecure": true}})",
                                 std::string(100, 'g')}),
    [](const testing::TestParamInfo<HostileReply>& info) { return info.param.name; });

} // namespace
} // namespace kelmora::engine::test
