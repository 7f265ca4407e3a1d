// The written JSON of every model class, compared as exact compact text, and what the readers make of
// stored objects: defaults, round trips and the faults they refuse.
#include "dto/Configuration.h"
#include "dto/DomainInfo.h"
#include "dto/Ruleset.h"
#include "dto/RulesetApp.h"
#include "dto/Subscription.h"
#include "singbox/models/SingBoxConfiguration.h"
#include "singbox/models/inbound/MixedInbound.h"
#include "singbox/models/inbound/TunInbound.h"
#include "singbox/models/outbound/DirectOutbound.h"
#include "singbox/models/outbound/SelectorOutbound.h"
#include "singbox/models/outbound/ShadowSocksOutbound.h"
#include "singbox/models/outbound/TrojanOutbound.h"
#include "singbox/models/outbound/VlessOutbound.h"
#include "singbox/models/outbound/VmessOutbound.h"
#include "singbox/models/v2ray_transport/GRPCTransport.h"
#include "singbox/models/v2ray_transport/HTTPTransport.h"
#include "singbox/models/v2ray_transport/WebSocketTransport.h"
#include "utils/Errors.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

std::string dump(const Json& json) {
    return json.dump();
}

Json parse(const char* text) {
    return Json::parse(text);
}

VlessOutbound fullVless() {
    VlessOutbound outbound;
    outbound.tag = QStringLiteral("main");
    outbound.server = QStringLiteral("example.com");
    outbound.serverPort = 443;
    outbound.uuid = QStringLiteral("u");
    outbound.flow = QStringLiteral("xtls-rprx-vision");
    outbound.security = QStringLiteral("reality");
    outbound.network = Network::tcp;
    OutboundTLS tls;
    tls.enabled = true;
    tls.serverName = QStringLiteral("sni.example");
    tls.insecure = false;
    tls.alpn = QStringList{QStringLiteral("h2"), QStringLiteral("http/1.1")};
    tls.reality = RealitySettings{true, QStringLiteral("pk"), QStringLiteral("sid")};
    tls.utls = UTLSSettings{true, QStringLiteral("chrome")};
    outbound.tls = tls;
    outbound.packetEncoding = QStringLiteral("xudp");
    auto ws = std::make_unique<WebSocketTransport>();
    ws->path = QStringLiteral("/ws");
    ws->headers = {{QStringLiteral("Host"), QStringLiteral("h")}};
    outbound.transport = std::move(ws);
    return outbound;
}

} // namespace

TEST(ModelJsonTest, WritersGiveTheExactText) {
    struct Case {
        const char* name;
        std::function<Json()> write;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"vless with type and tag only",
         [] {
             VlessOutbound o;
             o.tag = QStringLiteral("main");
             return o.toJson();
         },
         R"({"type":"vless","tag":"main"})"},
        {"vless with every member", [] { return fullVless().toJson(); },
         R"({"type":"vless","tag":"main","server":"example.com","server_port":443,"uuid":"u","flow":"xtls-rprx-vision",)"
         R"("security":"reality","network":"tcp","tls":{"enabled":true,"server_name":"sni.example","insecure":false,)"
         R"("alpn":["h2","http/1.1"],"reality":{"enabled":true,"public_key":"pk","short_id":"sid"},)"
         R"("utls":{"enabled":true,"fingerprint":"chrome"}},"packet_encoding":"xudp",)"
         R"("transport":{"type":"ws","path":"/ws","headers":{"Host":"h"}}})"},
        {"vmess order",
         [] {
             VmessOutbound o;
             o.tag = QStringLiteral("main");
             o.serverPort = 1;
             o.uuid = QStringLiteral("u");
             o.security = QStringLiteral("auto");
             o.alterId = 0;
             o.network = Network::udp;
             return o.toJson();
         },
         R"({"type":"vmess","tag":"main","server_port":1,"uuid":"u","security":"auto","alter_id":0,"network":"udp"})"},
        {"trojan order",
         [] {
             TrojanOutbound o;
             o.tag = QStringLiteral("main");
             o.server = QStringLiteral("s");
             o.password = QStringLiteral("p");
             o.security = QStringLiteral("none");
             return o.toJson();
         },
         R"({"type":"trojan","tag":"main","server":"s","password":"p","security":"none"})"},
        {"shadowsocks order",
         [] {
             ShadowSocksOutbound o;
             o.tag = QStringLiteral("main");
             o.server = QStringLiteral("s");
             o.serverPort = 8388;
             o.method = QStringLiteral("aes-256-gcm");
             o.password = QStringLiteral("p");
             o.network = Network::tcp;
             return o.toJson();
         },
         R"({"type":"shadowsocks","tag":"main","server":"s","server_port":8388,"method":"aes-256-gcm","password":"p","network":"tcp"})"},
        {"selector",
         [] {
             SelectorOutbound o;
             o.tag = QStringLiteral("proxy");
             o.outbounds = QStringList{QStringLiteral("main")};
             o.defaultTag = QStringLiteral("main");
             o.interruptExistConnections = true;
             return o.toJson();
         },
         R"({"type":"selector","tag":"proxy","outbounds":["main"],"default":"main","interrupt_exist_connections":true})"},
        {"direct", [] { return DirectOutbound(QStringLiteral("direct"), QStringLiteral("direct")).toJson(); },
         R"({"type":"direct","tag":"direct"})"},
        {"tls with enabled only",
         [] {
             OutboundTLS tls;
             tls.enabled = true;
             tls.insecure = true;
             return tls.toJson();
         },
         R"({"enabled":true,"insecure":true})"},
        {"http transport defaults",
         [] { return HTTPTransport::fromJson(parse(R"({"type":"http","path":"/","method":"GET"})")).toJson(); },
         R"({"type":"http","host":[],"path":"/","method":"GET","headers":{},"idle_timeout":"15s","ping_timeout":"15s"})"},
        {"grpc transport defaults",
         [] { return GRPCTransport::fromJson(parse(R"({"type":"grpc","service_name":"x"})")).toJson(); },
         R"({"type":"grpc","service_name":"x","idle_timeout":"15s","ping_timeout":"15s","permit_without_stream":false})"},
        {"quic transport", [] { return SingBoxV2rayTransport::fromJson(parse(R"({"type":"quic"})"))->toJson(); },
         R"({"type":"quic"})"},
        {"httpupgrade transport",
         [] {
             return SingBoxV2rayTransport::fromJson(parse(R"({"type":"httpupgrade","host":"h","path":"/"})"))->toJson();
         },
         R"({"type":"httpupgrade","host":"h","path":"/","headers":{}})"},
        {"route rule with outbound only",
         [] { return SingBoxRouteRule{.outbound = QStringLiteral("direct")}.toJson(); }, R"({"outbound":"direct"})"},
        {"route rule with port before outbound",
         [] {
             return SingBoxRouteRule{.port = std::vector<qint64>{53}, .outbound = QStringLiteral("dns-out")}.toJson();
         },
         R"({"port":[53],"outbound":"dns-out"})"},
        {"route rule with every key",
         [] {
             const QStringList one{QStringLiteral("a")};
             return SingBoxRouteRule{.network = std::vector<Network>{Network::tcp, Network::udp},
                                     .protocol = one,
                                     .domain = QStringList(),
                                     .domainSuffix = one,
                                     .domainKeyword = one,
                                     .domainRegex = one,
                                     .geosite = one,
                                     .geoip = one,
                                     .ipCidr = one,
                                     .ipIsPrivate = true,
                                     .port = std::vector<qint64>{80, 443},
                                     .processName = one,
                                     .processPath = one,
                                     .outbound = QStringLiteral("proxy")}
                 .toJson();
         },
         R"({"network":["tcp","udp"],"protocol":["a"],"domain":[],"domain_suffix":["a"],"domain_keyword":["a"],)"
         R"("domain_regex":["a"],"geosite":["a"],"geoip":["a"],"ip_cidr":["a"],"ip_is_private":true,"port":[80,443],)"
         R"("process_name":["a"],"process_path":["a"],"outbound":"proxy"})"},
        {"tun inbound", [] { return TunInbound().toJson(); },
         R"({"type":"tun","tag":"tun-in","interface_name":"kelmora","address":["172.16.0.1/30"],"mtu":1492,)"
         R"("auto_route":true,"strict_route":true,"stack":"system","sniff":true,"sniff_override_destination":false})"},
        {"mixed inbound", [] { return MixedInbound().toJson(); },
         R"({"type":"mixed","tag":"mixed-in","listen":"127.0.0.1","listen_port":12334,"sniff":true,)"
         R"("sniff_override_destination":false,"users":[],"set_system_proxy":true})"},
        {"whole document",
         [] {
             SingBoxConfiguration document;
             document.log = SingBoxLog{};
             document.dns = SingBoxDns{.servers = {{.tag = QStringLiteral("dns_proxy"),
                                                    .address = QStringLiteral("8.8.8.8"),
                                                    .detour = QStringLiteral("bypass")}},
                                       .final = QStringLiteral("dns_proxy")};
             document.inbounds = std::vector<ClonePtr<SingBoxInbound>>{};
             document.inbounds->emplace_back(std::make_unique<MixedInbound>());
             document.outbounds = std::vector<ClonePtr<SingBoxOutbound>>{};
             document.outbounds->emplace_back(
                 std::make_unique<DirectOutbound>(QStringLiteral("direct"), QStringLiteral("bypass")));
             document.route = SingBoxRoute{.rules = {SingBoxRouteRule{.outbound = QStringLiteral("proxy")}},
                                           .final = QStringLiteral("direct"),
                                           .geosite = {QStringLiteral("/w/geosite.db"), QStringLiteral("https://g")},
                                           .geoip = {QStringLiteral("/w/geoip.db"), QStringLiteral("https://i")}};
             return document.toJson();
         },
         R"({"log":{"level":"trace"},"dns":{"servers":[{"tag":"dns_proxy","address":"8.8.8.8","detour":"bypass"}],)"
         R"("final":"dns_proxy"},"inbounds":[{"type":"mixed","tag":"mixed-in","listen":"127.0.0.1","listen_port":12334,)"
         R"("sniff":true,"sniff_override_destination":false,"users":[],"set_system_proxy":true}],)"
         R"("outbounds":[{"type":"direct","tag":"bypass"}],"route":{"rules":[{"outbound":"proxy"}],"final":"direct",)"
         R"("auto_detect_interface":true,"geosite":{"path":"/w/geosite.db","download_url":"https://g"},)"
         R"("geoip":{"path":"/w/geoip.db","download_url":"https://i"}}})"},
        {"configuration",
         [] {
             auto o = std::make_unique<VlessOutbound>();
             o->tag = QStringLiteral("main");
             return Configuration(EConfigType::VLESS, QStringLiteral("Имя"), std::move(o), QStringLiteral("sub"), 1700)
                 .toJson();
         },
         R"({"configType":"VLESS","remarks":"Имя","subscriptionId":"sub","addedTime":1700,)"
         R"("singBoxOutbound":{"type":"vless","tag":"main"}})"},
        {"subscription with absent members as null",
         [] {
             Subscription s;
             s.remarks = QStringLiteral("r");
             s.url = QStringLiteral("https://x");
             s.addedTime = 5;
             return s.toJson();
         },
         R"({"remarks":"r","url":"https://x","enabled":true,"addedTime":5,"lastUpdated":-1,"autoUpdate":true,)"
         R"("updateInterval":1,"updateAlways":false,"filter":null,"domainInfo":null,"userInfo":"","announce":"",)"
         R"("announceUrl":""})"},
        {"domain info",
         [] { return DomainInfo{.id = QStringLiteral("1"), .status = EDomainStatus::INREVIEW}.toJson(); },
         R"({"id":"1","name":"","domain":"","imgUrl":"","supportUrl":null,"siteUrl":null,"status":"IN_REVIEW"})"},
        {"ruleset with geosite only",
         [] {
             Ruleset r;
             r.geosite = QStringLiteral("google");
             r.outbound = QStringLiteral("proxy");
             return r.toJson();
         },
         R"({"remarks":"","geosite":"google","outbound":"proxy","enabled":true})"},
        {"locked ruleset",
         [] {
             Ruleset r;
             r.remarks = QStringLiteral("x");
             r.port = QStringLiteral("80,443");
             r.locked = true;
             return r.toJson();
         },
         R"({"remarks":"x","port":"80,443","outbound":"direct","enabled":true,"locked":true})"},
        {"per-application rule order",
         [] {
             RulesetApp r;
             r.remarks = QStringLiteral("a");
             r.protocol = QStringLiteral("tls");
             r.processName = QStringLiteral("app.exe");
             r.processPath = QStringLiteral("C:\\app.exe");
             r.outbound = QStringLiteral("block");
             r.enabled = false;
             return r.toJson();
         },
         R"({"remarks":"a","protocol":"tls","process_name":"app.exe","process_path":"C:\\app.exe","outbound":"block","enabled":false})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dump(c.write()), c.expected) << c.name;
}

TEST(ModelJsonTest, WrittenRecordsReadBackEqual) {
    const Json vless = fullVless().toJson();
    EXPECT_EQ(SingBoxOutbound::fromJson(vless)->toJson(), vless);
    for (const char* text : {
             R"({"type":"vmess","tag":"main","server":"s","server_port":1,"uuid":"u","security":"auto","alter_id":0,)"
             R"("tls":{"insecure":true,"utls":{"fingerprint":"x"}},"transport":{"type":"grpc","service_name":"g",)"
             R"("idle_timeout":"1s","ping_timeout":"2s","permit_without_stream":true}})",
             R"({"type":"trojan","tag":"main","password":"p","transport":{"type":"http","host":["a"],"path":"/",)"
             R"("method":"GET","headers":{"b":"c","a":"d"},"idle_timeout":"15s","ping_timeout":"15s"}})",
             R"({"type":"selector","tag":"proxy","outbounds":[],"default":"main"})",
         })
        EXPECT_EQ(SingBoxOutbound::fromJson(parse(text))->toJson().dump(), text);

    Subscription s;
    s.remarks = QStringLiteral("r");
    s.filter = QStringLiteral("f");
    s.domainInfo = DomainInfo{QStringLiteral("1"), QStringLiteral("n"), QStringLiteral("d.com"), QStringLiteral("i"),
                              QStringLiteral("s"), std::nullopt,        EDomainStatus::BLOCKED};
    EXPECT_EQ(Subscription::fromJsonText(s.toJsonText()).toJsonText(), s.toJsonText());

    const QString configuration = QString::fromUtf8(
        R"({"configType":"HYSTERIA2","remarks":"","subscriptionId":"","addedTime":1,"singBoxOutbound":{"type":"vless","tag":"main"}})");
    EXPECT_EQ(Configuration::fromJsonText(configuration).toJsonText(), configuration);
}

TEST(ModelJsonTest, ReadersApplyTheirDefaults) {
    // TLS without "insecure" keeps certificate checks on.
    EXPECT_EQ(OutboundTLS::fromJson(parse(R"({"enabled":true})")).toJson().dump(),
              R"({"enabled":true,"insecure":false})");
    EXPECT_EQ(VlessOutbound::fromJson(parse(R"({"tag":"main","server_port":443.9})")).toJson().dump(),
              R"({"type":"vless","tag":"main","server_port":443})");
    EXPECT_EQ(
        VmessOutbound::fromJson(parse(R"({"tag":"m","server":null,"tls":null,"transport":null})")).toJson().dump(),
        R"({"type":"vmess","tag":"m"})");

    const Ruleset rule = Ruleset::fromJson(parse(R"({"remarks":"x"})"));
    EXPECT_EQ(rule.outbound, QStringLiteral("direct"));
    EXPECT_TRUE(rule.enabled);
    EXPECT_FALSE(rule.locked);
    EXPECT_TRUE(rule.domain.isEmpty() && rule.port.isEmpty() && rule.protocol.isEmpty());
    const RulesetApp app = RulesetApp::fromJson(parse(R"({})"));
    EXPECT_EQ(app.outbound, QStringLiteral("direct"));
    EXPECT_TRUE(app.enabled);

    const Subscription s = Subscription::fromJson(
        parse(R"({"updateInterval":3,"userInfo":"","announce":"","announceUrl":"","filter":null})"));
    EXPECT_EQ(s.lastUpdated, -1);
    EXPECT_TRUE(s.enabled && s.autoUpdate && !s.updateAlways);
    EXPECT_FALSE(s.filter || s.domainInfo);
    EXPECT_GT(s.addedTime, 0);

    const DomainInfo info = DomainInfo::fromJson(parse(R"({"status":"in_review"})"));
    EXPECT_EQ(info.status, EDomainStatus::INREVIEW);
    EXPECT_EQ(DomainInfo::fromJson(parse(R"({"status":null})")).status, EDomainStatus::ACTIVATED);
    EXPECT_EQ(EDomainStatusText::printable(EDomainStatus::INREVIEW), QStringLiteral("EDomainStatus.INREVIEW"));

    const Configuration c =
        Configuration::fromJson(parse(R"({"configType":"VMESS","singBoxOutbound":{"type":"vmess","tag":"main"}})"));
    EXPECT_TRUE(c.remarks.isEmpty());
    EXPECT_TRUE(c.subscriptionId.isEmpty());
    EXPECT_GT(c.addedTime, 0);
}

TEST(ModelJsonTest, ReadersRefuseDamagedObjectsWithAMessageThatNamesTheFault) {
    struct Case {
        const char* json;
        std::function<void(const Json&)> read;
        const char* message;
    };
    const auto outbound = [](const Json& j) { (void)SingBoxOutbound::fromJson(j); };
    const auto transport = [](const Json& j) { (void)SingBoxV2rayTransport::fromJson(j); };
    const auto configuration = [](const Json& j) { (void)Configuration::fromJson(j); };
    const auto subscription = [](const Json& j) { (void)Subscription::fromJson(j); };
    const auto ruleset = [](const Json& j) { (void)Ruleset::fromJson(j); };
    const std::vector<Case> cases = {
        {R"({"type":"direct","tag":"direct"})", outbound, "Unsupported outbound type: direct"},
        {R"({"type":"VLESS","tag":"main"})", outbound, "Unsupported outbound type: VLESS"},
        {R"({"tag":"main"})", outbound, "Missing required key \"type\""},
        {R"({"type":"vless"})", outbound, "Missing required key \"tag\""},
        {R"({"type":"vless","tag":1})", outbound, "Invalid value of \"tag\": expected a text"},
        {R"({"type":"vless","tag":"m","server_port":"443"})", outbound,
         "Invalid value of \"server_port\": expected a number"},
        {R"({"type":"vless","tag":"m","server_port":1e300})", outbound,
         "Invalid value of \"server_port\": number out of range"},
        {R"({"type":"vless","tag":"m","network":"sctp"})", outbound, "Unknown network: sctp"},
        {R"({"type":"vless","tag":"m","tls":[]})", outbound, "Invalid value of \"tls\": expected an object"},
        {R"({"type":"vless","tag":"m","tls":{"alpn":["h2",1]}})", outbound,
         "Invalid value of \"alpn\": expected a list of texts"},
        {R"({"type":"selector","tag":"m","outbounds":"main"})", outbound,
         "Invalid value of \"outbounds\": expected a list of texts"},
        {R"({"type":"vless","tag":"m","transport":{"type":"h2"}})", outbound, "Unsupported transport type: h2"},
        {R"({"type":"grpc"})", transport, "Missing required key \"service_name\""},
        {R"({"type":"ws","path":"/","headers":{"a":1}})", transport,
         "Invalid value of \"headers\": expected an object of texts"},
        {R"({"type":"http","path":"/","method":"GET","host":"h"})", transport,
         "Invalid value of \"host\": expected a list of texts"},
        {R"(["type"])", transport, "Expected a JSON object"},
        {R"({"configType":"VLESS"})", configuration, "Missing required key \"singBoxOutbound\""},
        {R"({"singBoxOutbound":{"type":"vless","tag":"m"}})", configuration, "Missing required key \"configType\""},
        {R"({"configType":"vless","singBoxOutbound":{}})", configuration, "Unknown configuration type: vless"},
        {R"({"configType":"VLESS","singBoxOutbound":{"tag":"m"}})", configuration, "Missing required key \"type\""},
        {R"({"userInfo":"","announce":"","announceUrl":""})", subscription, "Missing required key \"updateInterval\""},
        {R"({"updateInterval":1,"announce":"","announceUrl":""})", subscription, "Missing required key \"userInfo\""},
        {R"({"updateInterval":1,"userInfo":"","announce":"","announceUrl":"","enabled":"yes"})", subscription,
         "Invalid value of \"enabled\": expected a flag"},
        {R"({"updateInterval":1,"userInfo":"","announce":"","announceUrl":"","domainInfo":{"status":"GONE"}})",
         subscription, "Unknown status: GONE"},
        {R"({"remarks":"x","locked":1})", ruleset, "Invalid value of \"locked\": expected a flag"},
    };
    for (const Case& c : cases) {
        try {
            c.read(parse(c.json));
            ADD_FAILURE() << "accepted " << c.json;
        } catch (const KelmoraError& e) {
            EXPECT_EQ(e.message().toStdString(), c.message) << c.json;
        }
    }
    EXPECT_THROW(Configuration::fromJsonText(QStringLiteral("{not json")), FormatError);
    EXPECT_THROW(DomainInfo::fromJson(parse(R"({"status":"nope"})")), ArgumentError);
}

TEST(ModelJsonTest, SubscriptionIsDueOnlyAfterTheIntervalHasPassed) {
    Subscription s;
    s.addedTime = 1'000'000;
    s.updateInterval = 1;
    const qint64 due = s.addedTime + 3'600'000;
    EXPECT_FALSE(s.isMayUpdated(due));
    EXPECT_TRUE(s.isMayUpdated(due + 1));

    s.lastUpdated = 0; // below 1 counts as never
    EXPECT_FALSE(s.isMayUpdated(due));
    s.lastUpdated = 5'000'000;
    EXPECT_FALSE(s.isMayUpdated(due + 1));
    EXPECT_TRUE(s.isMayUpdated(5'000'000 + 3'600'001));
    s.updateAlways = true;
    EXPECT_TRUE(s.isMayUpdated(0));

    // Stored values from outside cannot overflow the test.
    s.updateAlways = false;
    s.updateInterval = std::numeric_limits<qint64>::max();
    EXPECT_FALSE(s.isMayUpdated(std::numeric_limits<qint64>::max()));
    s.updateInterval = std::numeric_limits<qint64>::min();
    EXPECT_TRUE(s.isMayUpdated(std::numeric_limits<qint64>::min()));
}
