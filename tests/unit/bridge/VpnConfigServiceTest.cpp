#include "GeneratorFixture.h"
#include "utils/Errors.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

Ruleset rule(QString remarks, QString outbound) {
    Ruleset r;
    r.remarks = std::move(remarks);
    r.outbound = std::move(outbound);
    return r;
}

QStringList outboundsOf(const std::vector<SingBoxRouteRule>& rules) {
    QStringList list;
    for (const auto& r : rules)
        list.append(r.outbound);
    return list;
}

} // namespace

TEST(VpnConfigServiceTest, WrittenDocumentInProxyMode) {
    GeneratorFixture f;
    const Configuration configuration = GeneratorFixture::vmess();
    const QString path = f.generator.updateConfig(configuration);

    EXPECT_EQ(path, f.core.workingDirectory() + QStringLiteral("/connection.json"));
    EXPECT_EQ(QFileInfo(path).permissions() & 0x0077, 0);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    ASSERT_TRUE(text.startsWith("{\n  \"log\": {\n    \"level\": \"trace\"\n  },\n  \"dns\": {"));

    const Json document = Json::parse(text.toStdString());
    std::vector<std::string> keys;
    for (const auto& [key, value] : document.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"log", "dns", "inbounds", "outbounds", "route"}));

    EXPECT_EQ(document["dns"], Json::parse(R"({"servers": [{"tag": "dns_proxy", "address": "8.8.8.8",
        "detour": "bypass"}], "final": "dns_proxy"})"));
    EXPECT_EQ(document["inbounds"], Json::parse(R"([{"type": "mixed", "tag": "mixed-in", "listen": "127.0.0.1",
        "listen_port": 12334, "sniff": true, "sniff_override_destination": false, "users": [],
        "set_system_proxy": true}])"));

    Json own = configuration.singBoxOutbound->toJson();
    ASSERT_TRUE(own.contains("security"));
    own.erase("security");
    EXPECT_EQ(document["outbounds"][0], own);
    EXPECT_EQ(Json(std::vector<Json>(document["outbounds"].begin() + 1, document["outbounds"].end())),
              Json::parse(R"([{"type": "selector", "tag": "proxy", "outbounds": ["main"], "default": "main",
        "interrupt_exist_connections": true}, {"type": "direct", "tag": "direct"},
        {"type": "direct", "tag": "bypass"}, {"type": "block", "tag": "block"}, {"type": "dns", "tag": "dns-out"}])"));

    const std::string dir = f.core.workingDirectory().toStdString();
    EXPECT_EQ(document["route"], Json::parse(R"({"rules": [{"port": [53], "outbound": "dns-out"},
        {"ip_is_private": true, "outbound": "bypass"}], "final": "proxy", "auto_detect_interface": true,
        "geosite": {"path": ")" + dir + R"(/geosite.db",
          "download_url": "https://github.com/SagerNet/sing-geosite/releases/latest/download/geosite.db"},
        "geoip": {"path": ")" + dir + R"(/geoip.db",
          "download_url": "https://github.com/SagerNet/sing-geoip/releases/latest/download/geoip.db"}})"));
    // the stored record keeps its cipher
    EXPECT_EQ(configuration.singBoxOutbound->toJson()["security"], "auto");
}

TEST(VpnConfigServiceTest, RuleConversions) {
    Ruleset r = rule(QStringLiteral("r"), QStringLiteral("block"));
    r.port = QStringLiteral("80,x,443");
    r.network = QStringLiteral("tcp,udp");
    r.domain = QStringLiteral("a.com, b.com");
    r.domainSuffix = QStringLiteral(".cn,,ru");
    r.ip = QStringLiteral("10.0.0.0/8");
    EXPECT_EQ(VpnConfigService::toSingBoxRouting(r).toJson(),
              Json::parse(R"({"network": ["tcp", "udp"], "domain": ["a.com", " b.com"],
                  "domain_suffix": [".cn", "", "ru"], "ip_cidr": ["10.0.0.0/8"], "port": [80, 443],
                  "outbound": "block"})"));

    Ruleset onlyWords = rule(QStringLiteral("w"), QStringLiteral("direct"));
    onlyWords.port = QStringLiteral("http");
    EXPECT_EQ(VpnConfigService::toSingBoxRouting(onlyWords).toJson(),
              Json::parse(R"({"port": [], "outbound": "direct"})"));

    for (const char* bad : {"TCP", "tcp,quic", "tcp,"}) {
        Ruleset badNetwork = rule(QStringLiteral("n"), QStringLiteral("proxy"));
        badNetwork.network = QString::fromLatin1(bad);
        try {
            (void)VpnConfigService::toSingBoxRouting(badNetwork);
            ADD_FAILURE() << bad;
        } catch (const ArgumentError& e) {
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Unknown network `"))) << bad;
            EXPECT_TRUE(e.message().endsWith(QLatin1Char('`')));
        }
    }

    RulesetApp app;
    app.processName = QStringLiteral("firefox");
    app.processPath = QStringLiteral("/usr/bin/firefox");
    app.outbound = QStringLiteral("direct");
    EXPECT_EQ(VpnConfigService::toSingBoxRouting(app).toJson(),
              Json::parse(R"({"process_path": ["/usr/bin/firefox"], "outbound": "direct"})"));
    app.processPath.clear();
    app.protocol = QStringLiteral("tls");
    EXPECT_EQ(VpnConfigService::toSingBoxRouting(app).toJson(),
              Json::parse(R"({"protocol": ["tls"], "process_name": ["firefox"], "outbound": "direct"})"));
}

TEST(VpnConfigServiceTest, RuleOrderAndPerApplicationRulesOnlyInTunnelMode) {
    struct Case {
        bool admin;
        const char* mode;
        bool bypassApps;
        bool appRules;
    };
    for (const Case c :
         {Case{true, "proxy", true, false}, Case{true, "tunnel", false, false}, Case{true, "tunnel", true, true}}) {
        GeneratorFixture f(c.admin);
        f.settings.setVpnMode(QString::fromLatin1(c.mode));
        f.settings.setPreferenceValue(AppConfig::prefVpnBypassApps, c.bypassApps);
        f.rulesets.encodeRuleset(QString(), rule(QStringLiteral("user"), QStringLiteral("block")));
        Ruleset disabled = rule(QStringLiteral("off"), QStringLiteral("block"));
        disabled.enabled = false;
        f.rulesets.encodeRuleset(QString(), disabled);
        std::vector<Ruleset> domains = RulesetsDirectManager::defaultDomainRulesets();
        domains[0].enabled = true;
        domains[0].outbound = QStringLiteral("zone");
        f.direct.encodeDomainRulesetList(domains);
        std::vector<Ruleset> services = RulesetsDirectManager::defaultServiceRulesets();
        services[1].enabled = true;
        services[1].outbound = QStringLiteral("service");
        f.direct.encodeServiceRulesetList(services);
        RulesetApp app;
        app.processName = QStringLiteral("curl");
        app.outbound = QStringLiteral("app");
        f.apps.encodeRuleset(QString(), app);

        const SingBoxConfiguration document = f.generator.collectConfig(*GeneratorFixture::vmess().singBoxOutbound);
        QStringList expected{QStringLiteral("block"), QStringLiteral("zone"), QStringLiteral("service")};
        if (c.appRules)
            expected.append(QStringLiteral("app"));
        expected << QStringLiteral("dns-out") << QStringLiteral("bypass");
        EXPECT_EQ(outboundsOf(document.route->rules), expected) << c.mode << c.bypassApps;
        const Json inbound = document.toJson()["inbounds"][0];
        EXPECT_EQ(inbound["type"], QString::fromLatin1(c.mode) == "proxy" ? "mixed" : "tun");
    }
}

TEST(VpnConfigServiceTest, SettingsReachTheDocument) {
    GeneratorFixture f;
    f.settings.setValue(QStringLiteral("pref_routing_mode"), QVariant(QStringLiteral("block")));
    f.settings.setVpnDns(QStringLiteral("1.1.1.1"));
    f.settings.setVpnMode(QStringLiteral("tunnel"));
    const Json document = f.generator.collectConfig(*GeneratorFixture::vmess().singBoxOutbound).toJson();
    EXPECT_EQ(document["route"]["final"], "block");
    EXPECT_EQ(document["dns"]["servers"][0]["address"], "1.1.1.1");
    EXPECT_EQ(document["inbounds"], Json::parse(R"([{"type": "tun", "tag": "tun-in", "interface_name": "kelmora",
        "address": ["172.16.0.1/30"], "mtu": 1492, "auto_route": true, "strict_route": true, "stack": "system",
        "sniff": true, "sniff_override_destination": false}])"));
}

TEST(VpnConfigServiceTest, DnsThroughVpnDetoursTheServerThroughTheSelector) {
    GeneratorFixture f;
    f.settings.setVpnDns(QStringLiteral("tls://1.1.1.1"));
    const Json off = f.generator.collectConfig(*GeneratorFixture::vmess().singBoxOutbound).toJson();
    EXPECT_EQ(off["dns"].dump(), R"({"servers":[{"tag":"dns_proxy","address":"tls://1.1.1.1","detour":"bypass"}],)"
                                 R"("final":"dns_proxy"})");

    f.settings.setPreferenceValue(AppConfig::prefVpnDnsThroughVpn, true);
    const Json on = f.generator.collectConfig(*GeneratorFixture::vmess().singBoxOutbound).toJson();
    // The proxy servers' own names are asked of the same server directly, through the "any" outbound rule.
    EXPECT_EQ(on["dns"].dump(), R"({"servers":[{"tag":"dns_proxy","address":"tls://1.1.1.1","detour":"proxy"},)"
                                R"({"tag":"dns_direct","address":"tls://1.1.1.1","detour":"bypass"}],)"
                                R"("rules":[{"outbound":["any"],"server":"dns_direct"}],"final":"dns_proxy"})");
    Json withoutDns = on;
    withoutDns.erase("dns");
    Json offWithoutDns = off;
    offWithoutDns.erase("dns");
    EXPECT_EQ(withoutDns, offWithoutDns) << "only the dns section changes";
}

TEST(VpnConfigServiceTest, RefusedRuleWritesNothing) {
    GeneratorFixture f;
    Ruleset bad = rule(QStringLiteral("bad"), QStringLiteral("proxy"));
    bad.network = QStringLiteral("TCP");
    f.rulesets.encodeRuleset(QString(), bad);
    EXPECT_THROW(f.generator.updateConfig(GeneratorFixture::vmess()), ArgumentError);
    EXPECT_FALSE(QFileInfo::exists(f.core.workingDirectory() + QStringLiteral("/connection.json")));
}

// "security" is the stored TLS kind or cipher: the document leaves it out, the record keeps it.
TEST(VpnConfigServiceTest, DocumentLeavesOutTheStoredSecurity) {
    for (const char* outbound : {R"({"type":"vless","tag":"main","server":"s","security":"tls","network":"tcp"})",
                                 R"({"type":"trojan","tag":"main","server":"s","security":"none","network":"tcp"})",
                                 R"({"type":"vmess","tag":"main","server":"s","security":"auto","alter_id":0})"}) {
        const auto parsed = SingBoxOutbound::fromJson(Json::parse(outbound));
        Json expected = Json::parse(outbound);
        expected.erase("security");
        EXPECT_EQ(VpnConfigService::outboundDocument(*parsed).dump(), expected.dump());
        EXPECT_EQ(parsed->toJson().dump(), Json::parse(outbound).dump());
    }
}
