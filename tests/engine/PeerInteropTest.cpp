#include "support/EngineHarness.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kelmora::engine::test {
namespace {

using Json = nlohmann::ordered_json;

Json tlsServer(const TestCertificate& certificate)
{
    return {{"certificates", {{{"certificateFile", certificate.certificatePath}, {"keyFile", certificate.keyPath}}}}};
}

// One case: the v2ray inbound and the matching outbound of our document.
struct InteropCase {
    std::string name;
    Json inbound;
    Json outbound;
};

std::vector<InteropCase> interopCases(const TestCertificate& certificate)
{
    const Json clientTls = {{"enabled", true},
                            {"server_name", "localhost"},
                            {"insecure", false},
                            {"certificate_path", certificate.certificatePath}};
    const Json vlessUsers = {{"clients", {{{"id", V2rayServer::kUuid}}}}, {"decryption", "none"}};
    const Json vmessUsers = {{"clients", {{{"id", V2rayServer::kUuid}, {"alterId", 0}}}}};
    const Json trojanUsers = {{"clients", {{{"password", V2rayServer::kPassword}}}}};
    const Json tcp = {{"network", "tcp"}};
    const Json tls = {{"network", "tcp"}, {"security", "tls"}, {"tlsSettings", tlsServer(certificate)}};
    const Json ws = {{"network", "ws"}, {"wsSettings", {{"path", "/ws"}}}};
    Json wsTls = ws;
    wsTls["security"] = "tls";
    wsTls["tlsSettings"] = tlsServer(certificate);
    const Json wsTransport = {{"type", "ws"}, {"path", "/ws"}, {"headers", Json::object()}};

    std::vector<InteropCase> cases;
    auto add = [&](const std::string& name, const std::string& protocol, const Json& settings, const Json& stream,
                   Json outbound, bool withTls, bool withWs) {
        outbound["tag"] = "main";
        outbound["server"] = "127.0.0.1";
        if (withTls)
            outbound["tls"] = clientTls;
        if (withWs)
            outbound["transport"] = wsTransport;
        cases.push_back({name, {{"protocol", protocol}, {"settings", settings}, {"streamSettings", stream}}, outbound});
    };
    const Json vless = {{"type", "vless"}, {"uuid", V2rayServer::kUuid}};
    const Json trojan = {{"type", "trojan"}, {"password", V2rayServer::kPassword}};
    add("VlessTcp", "vless", vlessUsers, tcp, vless, false, false);
    add("VlessTls", "vless", vlessUsers, tls, vless, true, false);
    add("VlessWs", "vless", vlessUsers, ws, vless, false, true);
    add("VlessWsTls", "vless", vlessUsers, wsTls, vless, true, true);
    for (const char* security : {"aes-128-gcm", "chacha20-poly1305", "none", "auto", "zero"}) {
        Json vmess = {{"type", "vmess"}, {"uuid", V2rayServer::kUuid}, {"security", security}, {"alter_id", 0}};
        std::string name = std::string("VmessTcp_") + security;
        std::replace(name.begin(), name.end(), '-', '_');
        add(name, "vmess", vmessUsers, tcp, vmess, false, false);
    }
    const Json vmess = {{"type", "vmess"}, {"uuid", V2rayServer::kUuid}, {"security", "aes-128-gcm"}};
    add("VmessWs", "vmess", vmessUsers, ws, vmess, false, true);
    add("VmessTlsWs", "vmess", vmessUsers, wsTls, vmess, true, true);
    add("TrojanTcp", "trojan", trojanUsers, tcp, trojan, false, false);
    add("TrojanTls", "trojan", trojanUsers, tls, trojan, true, false);
    add("TrojanWsTls", "trojan", trojanUsers, wsTls, trojan, true, true);
    for (const char* method : {"aes-128-gcm", "chacha20-ietf-poly1305"}) {
        Json settings = {{"method", method}, {"password", V2rayServer::kPassword}, {"network", "tcp"}};
        Json outbound = {{"type", "shadowsocks"}, {"method", method}, {"password", V2rayServer::kPassword}};
        std::string name = std::string("Shadowsocks_") + method;
        std::replace(name.begin(), name.end(), '-', '_');
        add(name, "shadowsocks", settings, tcp, outbound, false, false);
    }
    // The same TLS cases with a browser's hello: the engine's own TLS 1.3 client against Go's crypto/tls.
    for (const char* name : {"VlessTls", "TrojanTls", "VlessWsTls", "VmessTlsWs"}) {
        auto found = std::find_if(cases.begin(), cases.end(), [&](const InteropCase& c) { return c.name == name; });
        InteropCase browser = *found;
        browser.name += "_Chrome";
        browser.outbound["tls"]["utls"] = {{"enabled", true}, {"fingerprint", "chrome"}};
        cases.push_back(browser);
    }
    return cases;
}

class PeerInterop : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        s_certificate = TestCertificate::make(*s_dir);
        std::map<std::string, Json> inbounds;
        for (const InteropCase& c : interopCases(s_certificate))
            inbounds[c.name] = c.inbound;
        s_v2ray = new V2rayServer(*s_dir, inbounds);
    }
    static void TearDownTestSuite()
    {
        delete s_v2ray;
        delete s_dir;
    }

    static TempDir* s_dir;
    static TestCertificate s_certificate;
    static V2rayServer* s_v2ray;
};

TempDir* PeerInterop::s_dir = nullptr;
TestCertificate PeerInterop::s_certificate;
V2rayServer* PeerInterop::s_v2ray = nullptr;

TEST_F(PeerInterop, EveryProtocolAndTransportAgainstV2ray)
{
    ASSERT_TRUE(s_certificate.ok);
    ASSERT_TRUE(s_v2ray->ready());
    const std::string body = patternBody(512 * 1024);
    for (InteropCase& c : interopCases(s_certificate)) {
        SCOPED_TRACE(c.name);
        EngineHarness harness;
        c.outbound["server_port"] = s_v2ray->port(c.name);
        harness.startProxying(c.outbound);
        int before = harness.origin().requests();
        for (const char* mode : {"socks5h", "http"}) {
            auto result = harness.curl(mode, harness.url("127.0.0.1", "/bytes/524288"));
            EXPECT_EQ(result.exitCode, 0) << mode;
            EXPECT_TRUE(result.output == body) << mode << ": " << result.output.size() << " bytes";
        }
        EXPECT_EQ(harness.origin().requests(), before + 2);
    }
}

TEST_F(PeerInterop, DomainDestinationIsResolvedByTheServer)
{
    EngineHarness harness;
    harness.startProxying({{"type", "vless"},
                           {"tag", "main"},
                           {"server", "127.0.0.1"},
                           {"server_port", s_v2ray->port("VlessTcp")},
                           {"uuid", V2rayServer::kUuid}});
    int queries = harness.dns().queries();
    // "localhost" is a name: no private-address rule applies, so final sends it through the proxy.
    auto result = harness.curl("socks5h", harness.url("localhost", "/bytes/1000"));
    EXPECT_EQ(result.output, patternBody(1000));
    EXPECT_EQ(harness.dns().queries(), queries);
}

TEST_F(PeerInterop, UntrustedCertificateFailsOnlyThatConnection)
{
    EngineHarness harness;
    // No pinned certificate: the system store does not know the test's self-signed one.
    harness.startProxying({{"type", "trojan"},
                           {"tag", "main"},
                           {"server", "127.0.0.1"},
                           {"server_port", s_v2ray->port("TrojanTls")},
                           {"password", V2rayServer::kPassword},
                           {"tls", {{"enabled", true}, {"server_name", "localhost"}, {"insecure", false}}}});
    EXPECT_NE(harness.curl("socks5h", harness.url("127.0.0.1", "/bytes/10")).exitCode, 0);
    // Wrong name for the pinned certificate.
    EngineHarness pinned;
    pinned.startProxying({{"type", "trojan"},
                          {"tag", "main"},
                          {"server", "127.0.0.1"},
                          {"server_port", s_v2ray->port("TrojanTls")},
                          {"password", V2rayServer::kPassword},
                          {"tls",
                           {{"enabled", true},
                            {"server_name", "other.example"},
                            {"insecure", false},
                            {"certificate_path", s_certificate.certificatePath}}}});
    EXPECT_NE(pinned.curl("socks5h", pinned.url("127.0.0.1", "/bytes/10")).exitCode, 0);
    // The same engine still serves direct traffic.
    pinned.stop();
    pinned.addRule({{"domain_suffix", {"direct.test"}}, {"outbound", "direct"}});
    pinned.start();
    EXPECT_EQ(pinned.curl("socks5h", pinned.url("a.direct.test", "/bytes/10")).output, patternBody(10));
}

TEST(SsServerInterop, Aes256GcmAgainstShadowsocksLibev)
{
    SsServer server("aes-256-gcm", "ss-test-password");
    ASSERT_TRUE(server.ready());
    EngineHarness harness;
    harness.startProxying(server.outbound());
    const std::string body = patternBody(2 * 1024 * 1024);
    for (const char* mode : {"socks5h", "http", "http-plain"}) {
        auto result = harness.curl(mode, harness.url("127.0.0.1", "/bytes/2097152"));
        EXPECT_EQ(result.exitCode, 0) << mode;
        EXPECT_TRUE(result.output == body) << mode;
    }
}

} // namespace
} // namespace kelmora::engine::test
