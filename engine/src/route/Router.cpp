#include "route/Router.h"

#include "config/ConfigReader.h"

namespace kelmora::engine {

Router::Router(const Config& config)
    : m_final(config.routeFinal.empty() ? config.outbounds.front().tag : config.routeFinal)
{
    bool needsGeosite = false;
    bool needsGeoip = false;
    for (const RuleOptions& rule : config.rules) {
        needsGeosite = needsGeosite || !rule.geosite.empty();
        for (const std::string& code : rule.geoip)
            needsGeoip = needsGeoip || code != "private";
    }
    std::string error;
    if (needsGeosite) {
        m_geosite = std::make_unique<GeositeReader>();
        if (config.geositePath.empty())
            throw ConfigError("route: geosite rules need route.geosite.path");
        if (!m_geosite->open(config.geositePath, error))
            throw ConfigError("route: " + error);
    }
    if (needsGeoip) {
        m_geoip = std::make_unique<GeoipReader>();
        if (config.geoipPath.empty())
            throw ConfigError("route: geoip rules need route.geoip.path");
        if (!m_geoip->open(config.geoipPath, error))
            throw ConfigError("route: " + error);
    }
    m_rules.reserve(config.rules.size());
    for (const RuleOptions& rule : config.rules) {
        m_rules.emplace_back(rule, m_geosite.get(), m_geoip.get());
        m_needsProcess = m_needsProcess || m_rules.back().needsProcess();
    }
}

const std::string& Router::select(const RouteContext& context, int* ruleIndex) const
{
    for (std::size_t i = 0; i < m_rules.size(); ++i) {
        if (m_rules[i].match(context)) {
            if (ruleIndex)
                *ruleIndex = static_cast<int>(i);
            return m_rules[i].outbound();
        }
    }
    if (ruleIndex)
        *ruleIndex = -1;
    return m_final;
}

} // namespace kelmora::engine
