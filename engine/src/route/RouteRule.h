#pragma once

#include "config/Config.h"
#include "route/DomainMatcher.h"
#include "route/IpCidr.h"
#include "route/RouteContext.h"

#include <string>
#include <vector>

namespace kelmora::engine {

class GeoipReader;
class GeositeReader;

// One route rule. The destination group (domain items, geosite, geoip, ip_cidr, ip_is_private), the port
// group and each other field must all match; values within a field are alternatives.
class RouteRule {
public:
    // Throws ConfigError for a bad value or a missing geo database or category.
    RouteRule(const RuleOptions& options, const GeositeReader* geosite, const GeoipReader* geoip);

    [[nodiscard]] bool match(const RouteContext& context) const;
    [[nodiscard]] const std::string& outbound() const { return m_outbound; }
    [[nodiscard]] bool needsProcess() const { return !m_processNames.empty() || !m_processPaths.empty(); }

private:
    [[nodiscard]] bool matchDestination(const RouteContext& context) const;
    [[nodiscard]] bool matchPort(std::uint16_t port) const;
    [[nodiscard]] bool matchProcess(const std::string& path) const;

    std::vector<std::string> m_inbound;
    std::vector<std::string> m_network;
    std::vector<std::string> m_protocol;
    DomainMatcher m_domains;
    std::vector<IpCidr> m_cidrs;
    std::vector<std::string> m_geoip;
    bool m_ipIsPrivate = false;
    bool m_hasDestinationGroup = false;
    std::vector<std::uint16_t> m_ports;
    std::vector<PortRange> m_portRanges;
    std::vector<std::string> m_processNames;
    std::vector<std::string> m_processPaths;
    bool m_invert = false;
    const GeoipReader* m_geoipReader = nullptr;
    std::string m_outbound;
};

} // namespace kelmora::engine
