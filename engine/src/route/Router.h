#pragma once

#include "config/Config.h"
#include "route/GeoipReader.h"
#include "route/GeositeReader.h"
#include "route/RouteRule.h"

#include <memory>
#include <string>
#include <vector>

namespace kelmora::engine {

// The route: rules tried in order, the first match wins, else the final outbound.
class Router {
public:
    // Throws ConfigError when a rule cannot be built.
    explicit Router(const Config& config);

    // Index of the matching rule (or -1 for final) and the outbound tag.
    [[nodiscard]] const std::string& select(const RouteContext& context, int* ruleIndex = nullptr) const;
    // Whether some rule looks at the program that owns a connection (worth finding it first).
    [[nodiscard]] bool needsProcess() const { return m_needsProcess; }

private:
    std::unique_ptr<GeositeReader> m_geosite;
    std::unique_ptr<GeoipReader> m_geoip;
    std::vector<RouteRule> m_rules;
    std::string m_final;
    bool m_needsProcess = false;
};

} // namespace kelmora::engine
