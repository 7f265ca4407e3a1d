#include "config/ConfigReader.h"

#include "proto/RealityAuth.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kelmora::engine {
namespace {

using Json = nlohmann::ordered_json;

// The shape the application's generator writes in proxy mode.
Json generatorDocument()
{
    return Json::parse(R"({
  "log": {"level": "trace"},
  "dns": {"servers": [{"tag": "dns_proxy", "address": "8.8.8.8", "detour": "bypass"}], "final": "dns_proxy"},
  "inbounds": [{"type": "mixed", "tag": "mixed-in", "listen": "127.0.0.1", "listen_port": 12334, "sniff": true,
                "sniff_override_destination": false, "users": [], "set_system_proxy": true}],
  "outbounds": [
    {"type": "vless", "tag": "main", "server": "example.org", "server_port": 443,
     "uuid": "b831381d-6324-4d53-ad4f-8cda48b30811", "tls": {"enabled": true, "server_name": "example.org",
     "insecure": false, "alpn": ["h2", "http/1.1"], "utls": {"enabled": true, "fingerprint": "chrome"}},
     "packet_encoding": "xudp", "transport": {"type": "ws", "path": "/ws", "headers": {"Host": "example.org"}}},
    {"type": "selector", "tag": "proxy", "outbounds": ["main"], "default": "main", "interrupt_exist_connections": true},
    {"type": "direct", "tag": "direct"}, {"type": "direct", "tag": "bypass"},
    {"type": "block", "tag": "block"}, {"type": "dns", "tag": "dns-out"}],
  "route": {"rules": [
      {"protocol": ["http", "tls", "quic"], "domain": ["avito.ru", "avito.st"], "outbound": "direct"},
      {"network": ["tcp", "udp"], "port": [80, 443], "outbound": "proxy"},
      {"port": [53], "outbound": "dns-out"}, {"ip_is_private": true, "outbound": "bypass"}],
    "final": "proxy", "auto_detect_interface": true,
    "geosite": {"path": "/tmp/geosite.db", "download_url": "https://example.org/geosite.db"},
    "geoip": {"path": "/tmp/geoip.db", "download_url": "https://example.org/geoip.db"}}
})");
}

TEST(ConfigReader, ReadsTheGeneratorsDocument)
{
    Config config = ConfigReader::readText(generatorDocument().dump());
    EXPECT_EQ(config.logLevel, LogLevel::Trace);
    ASSERT_EQ(config.inbounds.size(), 1u);
    EXPECT_EQ(config.inbounds[0].listenPort, 12334);
    EXPECT_TRUE(config.inbounds[0].sniff);
    EXPECT_TRUE(config.inbounds[0].setSystemProxy);
    ASSERT_EQ(config.outbounds.size(), 6u);
    const OutboundOptions& main = config.outbounds[0];
    EXPECT_EQ(main.type, "vless");
    EXPECT_EQ(main.serverPort, 443);
    EXPECT_TRUE(main.tls.enabled);
    EXPECT_EQ(main.tls.alpn, (std::vector<std::string>{"h2", "http/1.1"}));
    EXPECT_EQ(main.tls.utlsFingerprint, "chrome");
    EXPECT_EQ(main.transport.kind, TransportKind::WebSocket);
    EXPECT_EQ(main.transport.path, "/ws");
    EXPECT_EQ(config.outbounds[1].defaultTag, "main");
    ASSERT_EQ(config.rules.size(), 4u);
    EXPECT_EQ(config.rules[1].port, (std::vector<std::uint16_t>{80, 443}));
    EXPECT_TRUE(config.rules[3].ipIsPrivate);
    EXPECT_EQ(config.routeFinal, "proxy");
    EXPECT_EQ(config.geositePath, "/tmp/geosite.db");
    EXPECT_EQ(config.dnsServers.at(0).detour, "bypass");
}

TEST(ConfigReader, ReadsTheServerOfTheOutboundsOwnLookups)
{
    Json document = generatorDocument();
    document["dns"] = Json::parse(R"({"servers": [{"tag": "dns_proxy", "address": "tls://1.1.1.1", "detour": "proxy"},
        {"tag": "dns_direct", "address": "tls://1.1.1.1", "detour": "bypass"}],
        "rules": [{"outbound": ["any"], "server": "dns_direct"}], "final": "dns_proxy"})");
    const Config config = ConfigReader::readText(document.dump());
    EXPECT_EQ(config.dnsFinal, "dns_proxy");
    EXPECT_EQ(config.dnsOutboundServer, "dns_direct");
    EXPECT_EQ(config.dnsServers.at(0).detour, "proxy");
}

TEST(ConfigReader, ReadsTheHttp2TransportsAndTheirKeepAlive)
{
    struct Case {
        const char* transport;
        TransportKind kind;
        const char* path;
        std::chrono::milliseconds idle;
        std::chrono::milliseconds ping;
    };
    using std::chrono::milliseconds;
    const Case cases[] = {
        // The generator's documents.
        {R"({"type": "grpc", "service_name": "svc", "idle_timeout": "15s", "ping_timeout": "15s",
             "permit_without_stream": false})",
         TransportKind::Grpc, "/svc/Tun", milliseconds(15000), milliseconds(15000)},
        {R"({"type": "http", "host": [], "path": "/", "method": "", "headers": {}, "idle_timeout": "15s",
             "ping_timeout": "15s"})",
         TransportKind::Http, "/", milliseconds(15000), milliseconds(15000)},
        // Without keep-alive keys gRPC sends no pings; Go's compound durations.
        {R"({"type": "grpc", "service_name": "a.b/c"})", TransportKind::Grpc, "/a.b/c/Tun", milliseconds(0),
         milliseconds(15000)},
        {R"({"type": "grpc", "service_name": "", "idle_timeout": "1m30s", "ping_timeout": "1.5s"})",
         TransportKind::Grpc, "//Tun", milliseconds(90000), milliseconds(1500)},
        {R"({"type": "http", "idle_timeout": "0", "ping_timeout": "250ms"})", TransportKind::Http, "/", milliseconds(0),
         milliseconds(250)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transport);
        Json document = generatorDocument();
        document["outbounds"][0]["transport"] = Json::parse(c.transport);
        const TransportOptions transport = ConfigReader::readText(document.dump()).outbounds[0].transport;
        EXPECT_EQ(transport.kind, c.kind);
        EXPECT_EQ(transport.path, c.path);
        EXPECT_EQ(transport.idleTimeout, c.idle);
        EXPECT_EQ(transport.pingTimeout, c.ping);
    }
}

TEST(ConfigReader, ReadsTheTunnelInboundAndProcessRules)
{
    Json document = generatorDocument();
    document["inbounds"][0] = Json::parse(R"({"type": "tun", "tag": "tun-in", "interface_name": "kelmora",
        "address": ["172.16.0.1/30"], "mtu": 1492, "auto_route": true, "strict_route": true, "stack": "system",
        "sniff": true, "sniff_override_destination": false})");
    document["route"]["rules"].push_back(
        Json::parse(R"({"process_name": ["curl"], "process_path": "/usr/bin/wget", "outbound": "direct"})"));
    Config config = ConfigReader::readText(document.dump());
    const InboundOptions& tun = config.inbounds.at(0);
    EXPECT_EQ(tun.type, "tun");
    EXPECT_EQ(tun.interfaceName, "kelmora");
    EXPECT_EQ(tun.address, "172.16.0.1/30");
    EXPECT_EQ(tun.mtu, 1492);
    EXPECT_TRUE(tun.autoRoute && tun.strictRoute && tun.sniff && !tun.sniffOverrideDestination);
    EXPECT_TRUE(config.autoDetectInterface);
    EXPECT_EQ(config.rules.back().processName, std::vector<std::string>{"curl"});
    EXPECT_EQ(config.rules.back().processPath, std::vector<std::string>{"/usr/bin/wget"});
}

TEST(ConfigReader, SelectorWithoutDefaultTakesItsFirstOutbound)
{
    Json document = generatorDocument();
    document["outbounds"][1].erase("default");
    EXPECT_EQ(ConfigReader::readText(document.dump()).outbounds[1].defaultTag, "main");
}

// The key and short ID are checked, naming the field; a disabled block (the application writes one for plain TLS
// too) is not read.
TEST(ConfigReader, ChecksTheRealityKeyAndShortId)
{
    const std::string key = "eaYx7t4b-cmPEgMs3q3Q56B5OY_HhriMyEbsia-FpRo";
    struct Case {
        std::string publicKey;
        const char* shortId;
        const char* message; // null: accepted
    };
    for (const Case& c : {
             Case{key, "", nullptr},
             Case{key, "0123456789abcdef", nullptr},
             Case{key, "A1", nullptr},
             Case{"", "", "\"public_key\" must be 32 bytes of base64url"},
             Case{"k", "", "\"public_key\""},
             Case{key.substr(0, 42), "", "\"public_key\""},
             Case{key + "=", "", "\"public_key\""},
             Case{"eaYx7t4b+cmPEgMs3q3Q56B5OY/HhriMyEbsia-FpRo", "", "\"public_key\""},
             Case{key, "abc", "\"short_id\" must be up to 16 hex digits"},
             Case{key, "0123456789abcdef01", "\"short_id\""},
             Case{key, "0x12", "\"short_id\""},
         }) {
        SCOPED_TRACE(c.publicKey + " / " + c.shortId);
        Json document = generatorDocument();
        document["outbounds"][0]["tls"]["reality"] = {
            {"enabled", true}, {"public_key", c.publicKey}, {"short_id", c.shortId}};
        try {
            Config config = ConfigReader::readText(document.dump());
            if (c.message == nullptr) {
                const RealityOptions& reality = config.outbounds[0].tls.reality;
                EXPECT_TRUE(reality.enabled);
                EXPECT_EQ(reality.publicKey, *reality::decodePublicKey(key));
                EXPECT_EQ(reality.shortId, *reality::decodeShortId(c.shortId));
                continue;
            }
            ADD_FAILURE() << "accepted";
        } catch (const ConfigError& error) {
            std::string message = error.what();
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
            EXPECT_NE(message.find("outbound[main].tls"), std::string::npos) << message;
        }
    }

    Json document = generatorDocument();
    document["outbounds"][0]["tls"]["reality"] = {{"public_key", "not a key"}, {"short_id", "xyz"}};
    EXPECT_FALSE(ConfigReader::readText(document.dump()).outbounds[0].tls.reality.enabled);
}

struct Refusal {
    const char* name;
    const char* pointer; // where the change goes
    const char* value;   // JSON; empty means "remove"
    const char* message; // a part of the expected message
};

class ConfigRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(ConfigRefusal, StartIsRefusedWithAClearMessage)
{
    Json document = generatorDocument();
    const Refusal& refusal = GetParam();
    Json::json_pointer pointer(refusal.pointer);
    if (*refusal.value)
        document[pointer] = Json::parse(refusal.value);
    else
        document[pointer.parent_pointer()].erase(pointer.back());
    try {
        ConfigReader::readText(document.dump());
        FAIL() << "accepted";
    } catch (const ConfigError& error) {
        EXPECT_NE(std::string(error.what()).find(refusal.message), std::string::npos) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Unsupported, ConfigRefusal,
    testing::Values(
        Refusal{"UnknownTopLevelKey", "/experimental", "{}", "field \"experimental\" is not supported"},
        Refusal{"TunGvisorStack", "/inbounds/0",
                R"({"type": "tun", "tag": "tun-in", "address": ["172.16.0.1/30"], "stack": "gvisor"})",
                "TUN stack \"gvisor\" is not supported"},
        Refusal{"TunIpv6Address", "/inbounds/0", R"({"type": "tun", "tag": "tun-in", "address": ["fdfe::1/126"]})",
                "IPv6 TUN address"},
        Refusal{"TunWithoutAddress", "/inbounds/0", R"({"type": "tun", "tag": "tun-in"})", "\"address\" is required"},
        Refusal{"TunListenPort", "/inbounds/0",
                R"({"type": "tun", "tag": "tun-in", "address": ["172.16.0.1/30"], "listen_port": 1})",
                "field \"listen_port\" is not supported"},
        Refusal{"GrpcUnknownKey", "/outbounds/0/transport", R"({"type": "grpc", "service_name": "x", "mode": "multi"})",
                "field \"mode\" is not supported"},
        Refusal{"GrpcBadDuration", "/outbounds/0/transport",
                R"({"type": "grpc", "service_name": "x", "idle_timeout": "soon"})",
                "bad duration \"soon\" in \"idle_timeout\""},
        Refusal{"GrpcServiceNameWithSpace", "/outbounds/0/transport", R"({"type": "grpc", "service_name": "a b"})",
                "\"service_name\" contains a space"},
        Refusal{"QuicTransport", "/outbounds/0/transport", R"({"type": "quic"})",
                "transport \"quic\" is not supported"},
        Refusal{"VisionOverWebSocket", "/outbounds/0/flow", R"("xtls-rprx-vision")",
                "outbound[main]: VLESS flow \"xtls-rprx-vision\" needs the TCP transport"},
        Refusal{"VisionWithoutTls", "/outbounds/0",
                R"({"type": "vless", "tag": "main", "server": "a", "server_port": 1, "flow": "xtls-rprx-vision",
                    "uuid": "b831381d-6324-4d53-ad4f-8cda48b30811"})",
                "VLESS flow \"xtls-rprx-vision\" needs security tls or reality"},
        Refusal{"UnknownFlow", "/outbounds/0",
                R"({"type": "vless", "tag": "main", "server": "a", "server_port": 1, "flow": "xtls-rprx-direct",
                    "uuid": "b831381d-6324-4d53-ad4f-8cda48b30811", "tls": {"enabled": true}})",
                "VLESS flow \"xtls-rprx-direct\" is not supported"},
        Refusal{"Shadowsocks2022KeyOfAnotherSize", "/outbounds/0",
                R"({"type": "shadowsocks", "tag": "main", "server": "a", "server_port": 1,
                    "method": "2022-blake3-aes-256-gcm", "password": "AAECAwQFBgcICQoLDA0ODw=="})",
                "outbound[main]: \"password\" holds a 16-byte key; it must be the base64 of a 32-byte key for "
                "2022-blake3-aes-256-gcm"},
        Refusal{"Shadowsocks2022IdentityKeys", "/outbounds/0",
                R"({"type": "shadowsocks", "tag": "main", "server": "a", "server_port": 1,
                    "method": "2022-blake3-aes-128-gcm",
                    "password": "AAECAwQFBgcICQoLDA0ODw==:AAECAwQFBgcICQoLDA0ODw=="})",
                "identity keys of a multi-user server"},
        Refusal{"VmessLegacy", "/outbounds/0",
                R"({"type": "vmess", "tag": "main", "server": "a", "server_port": 1, "uuid": "u", "alter_id": 64})",
                "alter_id"},
        Refusal{"HttpDurationUnitMissing", "/outbounds/0/transport",
                R"({"type": "http", "path": "/", "ping_timeout": "15"})", "bad duration \"15\" in \"ping_timeout\""},
        Refusal{"UnknownOutboundKey", "/outbounds/0/multiplex", R"({"enabled": true})",
                "field \"multiplex\" is not supported"},
        Refusal{"ProcessRuleNotText", "/route/rules/0/process_name", R"([1])", "\"process_name\" must be"},
        Refusal{"RuleToMissingOutbound", "/route/rules/0/outbound", R"("nowhere")", "outbound \"nowhere\" not found"},
        Refusal{"MissingFinal", "/route/final", R"("gone")", "outbound \"gone\" not found"},
        Refusal{"InboundUsers", "/inbounds/0/users", R"([{"username": "a", "password": "b"}])", "authentication"},
        Refusal{"HeaderInjection", "/outbounds/0/transport/headers/Host", R"("a\r\nX: y")", "line break"},
        Refusal{"BadNetwork", "/route/rules/1/network", R"(["TCP"])", "unknown network \"TCP\""},
        Refusal{"NoServerPort", "/outbounds/0/server_port", "", "\"server\" and \"server_port\" are required"},
        Refusal{"DnsRuleForOneOutbound", "/dns/rules", R"([{"outbound": ["main"], "server": "dns_proxy"}])",
                "dns.rules[0]: only \"outbound\": [\"any\"] is supported"},
        Refusal{"DnsRuleByDomain", "/dns/rules", R"([{"domain": ["a.test"], "server": "dns_proxy"}])",
                "field \"domain\" is not supported"},
        Refusal{"DnsRuleToMissingServer", "/dns/rules", R"([{"outbound": "any", "server": "gone"}])",
                "server \"gone\" not found"}),
    [](const testing::TestParamInfo<Refusal>& info) { return info.param.name; });

TEST(ConfigReader, MalformedJsonIsReported)
{
    EXPECT_THROW(ConfigReader::readText("{\"log\": "), ConfigError);
    EXPECT_THROW(ConfigReader::readFile("/nonexistent/connection.json"), ConfigError);
}

} // namespace
} // namespace kelmora::engine
