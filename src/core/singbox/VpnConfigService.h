#pragma once

#include "dto/Configuration.h"
#include "dto/Ruleset.h"
#include "dto/RulesetApp.h"
#include "singbox/models/SingBoxConfiguration.h"

#include <vector>

class SettingsManager;
class RulesetsManager;
class RulesetsDirectManager;
class RulesetsForAppsManager;

// Builds the core document for a connection from the selected configuration, the routing rules
// and the settings, and writes it as connection.json into the working folder (the core's, handed in),
// beside the geo databases it names.
class VpnConfigService {
public:
    static inline const QString documentName = QStringLiteral("connection.json");

    VpnConfigService(SettingsManager& settings, QString workingFolder, RulesetsManager& rulesets,
                     RulesetsDirectManager& direct, RulesetsForAppsManager& apps);
    static VpnConfigService& shared();

    // Writes the document and returns its full path. A rule the core cannot take raises
    // ArgumentError ("Unknown network `X`"); nothing is written then.
    QString updateConfig(const Configuration& configuration);
    [[nodiscard]] SingBoxConfiguration collectConfig(const SingBoxOutbound& outbound);
    [[nodiscard]] std::vector<SingBoxRouteRule> getSingBoxRulesets(bool isProxyMode);
    // The configuration's outbound exactly as the document carries it (for testing it alone).
    [[nodiscard]] static Json outboundDocument(const SingBoxOutbound& outbound);

    [[nodiscard]] SingBoxDataSource getGeositeDataSource() const;
    [[nodiscard]] SingBoxDataSource getGeoipDataSource() const;

    // The conversions of stored rules into route rules.
    static SingBoxRouteRule toSingBoxRouting(const Ruleset& rule);
    static SingBoxRouteRule toSingBoxRouting(const RulesetApp& rule);

private:
    SettingsManager& m_settings;
    QString m_workingFolder;
    RulesetsManager& m_rulesets;
    RulesetsDirectManager& m_direct;
    RulesetsForAppsManager& m_apps;
};
