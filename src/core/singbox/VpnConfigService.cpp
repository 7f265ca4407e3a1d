/*
 * Assembles the sing-box document from one configuration's outbound, the settings and three stores
 * of routing rules. updateConfig checks that there is an outbound, has collectConfig put the
 * sections together, and writes the JSON to a private file whose path it returns. The sections
 * refer to each other by tag, such as "proxy", "bypass", "main" and "dns-out", so a tag changed in
 * one place has to change in all. outboundDocument stands apart and gives the JSON of a single
 * outbound, which the delay test puts into its request.
 */
#include "VpnConfigService.h"

#include "singbox/SingboxService.h"
#include "singbox/models/inbound/MixedInbound.h"
#include "singbox/models/inbound/TunInbound.h"
#include "singbox/models/outbound/BlockOutbound.h"
#include "singbox/models/outbound/DNSOutbound.h"
#include "singbox/models/outbound/DirectOutbound.h"
#include "singbox/models/outbound/SelectorOutbound.h"
#include "storage/RulesetsDirectManager.h"
#include "storage/RulesetsForAppsManager.h"
#include "storage/RulesetsManager.h"
#include "storage/SettingsManager.h"
#include "utils/Errors.h"
#include "utils/FileUtil.h"

#include <nlohmann/json.hpp>

namespace {

// A comma list as the core gets it: every piece exactly as written, empty pieces included.
std::optional<QStringList> split(const QString& text) {
    // Splitting an empty text would give a list with one empty piece; nullopt marks the field as
    // not set instead. "a,,b" gives "a", "" and "b".
    if (text.isEmpty())
        return std::nullopt;
    return text.split(QLatin1Char(','));
}

std::optional<std::vector<Network>> networks(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    std::vector<Network> list;
    for (const QString& piece : text.split(QLatin1Char(','))) {
        // Compared exactly, with no trimming: "tcp,udp" gives both, while "TCP" or "tcp, udp"
        // throws, and the exception leaves updateConfig before it writes anything.
        if (piece == QLatin1String("tcp"))
            list.push_back(Network::tcp);
        else if (piece == QLatin1String("udp"))
            list.push_back(Network::udp);
        else
            throw ArgumentError(QStringLiteral("Unknown network `%1`").arg(piece));
    }
    return list;
}

// Pieces that are not whole numbers are dropped; the list may end up empty.
std::optional<std::vector<qint64>> ports(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    std::vector<qint64> list;
    for (const QString& piece : text.split(QLatin1Char(','))) {
        bool ok = false;
        // "80,abc,443" gives 80 and 443, and a range such as "1000:2000" is dropped as a whole.
        const qint64 port = piece.toLongLong(&ok);
        if (ok)
            list.push_back(port);
    }
    return list;
}

// Has an outbound but no condition; the caller adds what the rule is to match.
SingBoxRouteRule fixedRule(QString outbound) {
    SingBoxRouteRule rule;
    rule.outbound = std::move(outbound);
    return rule;
}

// One server, reached directly ("bypass"); or, through the VPN, the same server through the selector "proxy", with
// the names of the proxy servers themselves asked of it directly ("dns_direct"): reaching the server never waits for
// the DNS it is about to carry.
SingBoxDns dnsSection(const QString& address, bool throughVpn) {
    const QString proxied = QStringLiteral("dns_proxy");
    // The tags "bypass" and "proxy" used here are those of outbounds that collectConfig adds, so
    // neither can be renamed alone.
    if (!throughVpn)
        return SingBoxDns{{SingBoxDnsServer{proxied, address, std::nullopt, std::nullopt, QStringLiteral("bypass")}},
                          proxied,
                          std::nullopt,
                          {}};
    const QString direct = QStringLiteral("dns_direct");
    return SingBoxDns{{SingBoxDnsServer{proxied, address, std::nullopt, std::nullopt, QStringLiteral("proxy")},
                       SingBoxDnsServer{direct, address, std::nullopt, std::nullopt, QStringLiteral("bypass")}},
                      proxied,
                      std::nullopt,
                      {SingBoxDnsRule{QStringList{QStringLiteral("any")}, direct}}};
}

} // namespace

VpnConfigService::VpnConfigService(SettingsManager& settings, QString workingFolder, RulesetsManager& rulesets,
                                   RulesetsDirectManager& direct, RulesetsForAppsManager& apps)
    : m_settings(settings), m_workingFolder(std::move(workingFolder)), m_rulesets(rulesets), m_direct(direct),
      m_apps(apps) {}

VpnConfigService& VpnConfigService::shared() {
    // Takes the working folder of the shared SingboxService, so the database paths written into
    // the document are those that initLibrary fills.
    static VpnConfigService service(SettingsManager::shared(), SingboxService::shared().workingDirectory(),
                                    RulesetsManager::shared(), RulesetsDirectManager::shared(),
                                    RulesetsForAppsManager::shared());
    return service;
}

SingBoxRouteRule VpnConfigService::toSingBoxRouting(const Ruleset& rule) {
    SingBoxRouteRule route;
    // Throws on an unknown network, unlike the port list below, which drops what it cannot read.
    route.network = networks(rule.network);
    route.protocol = split(rule.protocol);
    route.domain = split(rule.domain);
    route.domainSuffix = split(rule.domainSuffix);
    route.domainKeyword = split(rule.domainKeyword);
    route.domainRegex = split(rule.domainRegex);
    route.geosite = split(rule.geosite);
    route.geoip = split(rule.geoip);
    route.ipCidr = split(rule.ip);
    route.port = ports(rule.port);
    route.outbound = rule.outbound;
    return route;
}

SingBoxRouteRule VpnConfigService::toSingBoxRouting(const RulesetApp& rule) {
    SingBoxRouteRule route;
    route.network = networks(rule.network);
    route.protocol = split(rule.protocol);
    // A path is the narrower condition and replaces the name: with both set, just processPath goes
    // into the rule; with the path empty, the name is used.
    if (!rule.processName.isEmpty() && rule.processPath.isEmpty())
        route.processName = split(rule.processName);
    route.processPath = split(rule.processPath);
    route.outbound = rule.outbound;
    return route;
}

std::vector<SingBoxRouteRule> VpnConfigService::getSingBoxRulesets(bool isProxyMode) {
    // sing-box applies the first rule that matches, so this order is a priority: the general
    // rulesets, then the direct domain and service lists, then the apps.
    std::vector<SingBoxRouteRule> rules;
    for (const auto& [id, rule] : m_rulesets.getRulesets()) {
        if (rule.enabled)
            rules.push_back(toSingBoxRouting(rule));
    }
    for (const auto& list : {m_direct.decodeDomainRulesetList(), m_direct.decodeServiceRulesetList()}) {
        for (const Ruleset& rule : list) {
            if (rule.enabled)
                rules.push_back(toSingBoxRouting(rule));
        }
    }
    // App rules need the setting and the TUN mode; as a local proxy the document leaves them out.
    if (m_settings.getPreferenceValue(AppConfig::prefVpnBypassApps) && !isProxyMode) {
        for (const auto& [id, rule] : m_apps.getRulesets()) {
            if (rule.enabled)
                rules.push_back(toSingBoxRouting(rule));
        }
    }
    return rules;
}

SingBoxDataSource VpnConfigService::getGeositeDataSource() const {
    // The file name must stay the one initLibrary writes into the working folder.
    return {m_workingFolder + QStringLiteral("/geosite.db"), m_settings.getPreferenceValue(AppConfig::prefGeositeUrl)};
}

SingBoxDataSource VpnConfigService::getGeoipDataSource() const {
    return {m_workingFolder + QStringLiteral("/geoip.db"), m_settings.getPreferenceValue(AppConfig::prefGeoipUrl)};
}

SingBoxConfiguration VpnConfigService::collectConfig(const SingBoxOutbound& outbound) {
    // Read once and passed on, so the inbound and the app rules are chosen for the same mode.
    const bool proxyMode = m_settings.isProxyMode();
    SingBoxConfiguration document;
    document.log = SingBoxLog{};
    document.dns = dnsSection(m_settings.getVpnDns(), m_settings.getPreferenceValue(AppConfig::prefVpnDnsThroughVpn));

    std::vector<ClonePtr<SingBoxInbound>> inbounds;
    // Exactly one inbound is made: a mixed proxy port in proxy mode, else a TUN interface.
    if (proxyMode)
        inbounds.emplace_back(std::make_unique<MixedInbound>());
    else
        inbounds.emplace_back(std::make_unique<TunInbound>());
    document.inbounds = std::move(inbounds);

    auto selector = std::make_unique<SelectorOutbound>();
    selector->tag = QStringLiteral("proxy");
    // "main" is looked up by tag, so the cloned outbound below must carry that tag.
    selector->outbounds = QStringList{QStringLiteral("main")};
    selector->defaultTag = QStringLiteral("main");
    selector->interruptExistConnections = true;
    std::vector<ClonePtr<SingBoxOutbound>> outbounds;
    // A clone, because the document owns its outbounds while the caller keeps the configuration.
    outbounds.emplace_back(outbound.clone());
    outbounds.emplace_back(std::move(selector));
    outbounds.emplace_back(std::make_unique<DirectOutbound>(QStringLiteral("direct"), QStringLiteral("direct")));
    // The same kind of outbound as the one before under a second tag, which the DNS section and
    // the private-address rule refer to.
    outbounds.emplace_back(std::make_unique<DirectOutbound>(QStringLiteral("direct"), QStringLiteral("bypass")));
    outbounds.emplace_back(std::make_unique<BlockOutbound>(QStringLiteral("block"), QStringLiteral("block")));
    outbounds.emplace_back(std::make_unique<DNSOutbound>(QStringLiteral("dns"), QStringLiteral("dns-out")));
    document.outbounds = std::move(outbounds);

    std::vector<SingBoxRouteRule> rules = getSingBoxRulesets(proxyMode);
    // Added after the stored rules, so one of those that matches traffic to port 53 takes it
    // first.
    SingBoxRouteRule dnsRule = fixedRule(QStringLiteral("dns-out"));
    dnsRule.port = std::vector<qint64>{53};
    rules.push_back(std::move(dnsRule));
    SingBoxRouteRule privateRule = fixedRule(QStringLiteral("bypass"));
    privateRule.ipIsPrivate = true;
    rules.push_back(std::move(privateRule));

    SingBoxRoute route;
    route.rules = std::move(rules);
    // The tag of the outbound for traffic that no rule matched, so the routing mode setting has to
    // hold a tag from the list above.
    route.final = m_settings.getRoutingMode();
    route.autoDetectInterface = true;
    route.geosite = getGeositeDataSource();
    route.geoip = getGeoipDataSource();
    document.route = std::move(route);
    return document;
}

// Gives the outbound as it would stand in a full document, with no selector, DNS or routes around
// it.
Json VpnConfigService::outboundDocument(const SingBoxOutbound& outbound) {
    return outbound.documentJson();
}

QString VpnConfigService::updateConfig(const Configuration& configuration) {
    if (!configuration.singBoxOutbound)
        throw ArgumentError(QStringLiteral("The configuration has no outbound"));
    // Built completely before the folder or the file is touched: if a rule cannot be converted,
    // the exception leaves the previous document in place.
    const Json document = collectConfig(*configuration.singBoxOutbound).toJson();
    // Repeated at each write, since the folder may have been removed or replaced after initLibrary
    // prepared it.
    SingboxService::ensurePrivateFolder(m_workingFolder);
    const QString path = m_workingFolder + QLatin1Char('/') + documentName;
    FileUtil::writePrivateFileQuick(path, QByteArray::fromStdString(document.dump(2)));
    return path;
}
