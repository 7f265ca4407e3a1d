#include "route/RouteRule.h"

#include "config/ConfigReader.h"
#include "route/GeoipReader.h"
#include "common/Text.h"
#include "route/GeositeReader.h"

#include <algorithm>

namespace kelmora::engine {

namespace {

bool contains(const std::vector<std::string>& list, const std::string& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

RouteRule::RouteRule(const RuleOptions& options, const GeositeReader* geosite, const GeoipReader* geoip)
    : m_inbound(options.inbound), m_network(options.network), m_protocol(options.protocol),
      m_ipIsPrivate(options.ipIsPrivate), m_ports(options.port), m_portRanges(options.portRange),
      m_processNames(options.processName), m_processPaths(options.processPath), m_invert(options.invert),
      m_geoipReader(geoip), m_outbound(options.outbound)
{
    for (const std::string& value : options.domain)
        m_domains.addDomain(value);
    for (const std::string& value : options.domainSuffix)
        m_domains.addSuffix(value);
    for (const std::string& value : options.domainKeyword)
        m_domains.addKeyword(value);
    for (const std::string& value : options.domainRegex) {
        try {
            m_domains.addRegex(value);
        } catch (const std::regex_error&) {
            throw ConfigError("route rule: bad domain_regex \"" + value + "\"");
        }
    }
    for (const std::string& code : options.geosite) {
        if (!geosite)
            throw ConfigError("route rule: geosite \"" + code + "\" needs a geosite database");
        std::vector<GeositeReader::Item> items;
        std::string error;
        if (!geosite->read(asciiLower(code), items, error))
            throw ConfigError("route rule: " + error);
        try {
            GeositeReader::addTo(items, m_domains);
        } catch (const std::regex_error&) {
            throw ConfigError("route rule: geosite \"" + code + "\" holds a bad regular expression");
        }
    }
    for (const std::string& value : options.ipCidr) {
        auto cidr = IpCidr::parse(value);
        if (!cidr)
            throw ConfigError("route rule: bad ip_cidr \"" + value + "\"");
        m_cidrs.push_back(*cidr);
    }
    for (const std::string& code : options.geoip) {
        std::string lowered = asciiLower(code);
        if (lowered != "private" && !geoip)
            throw ConfigError("route rule: geoip \"" + code + "\" needs a geoip database");
        m_geoip.push_back(lowered);
    }
    m_hasDestinationGroup = !options.domain.empty() || !options.domainSuffix.empty() ||
                            !options.domainKeyword.empty() || !options.domainRegex.empty() ||
                            !options.geosite.empty() || !options.geoip.empty() || !options.ipCidr.empty() ||
                            options.ipIsPrivate;
}

bool RouteRule::matchDestination(const RouteContext& context) const
{
    if (!m_hasDestinationGroup)
        return true;
    if (!context.domain.empty() && m_domains.match(context.domain))
        return true;
    if (!context.address)
        return false;
    const auto& address = *context.address;
    if (m_ipIsPrivate && IpCidr::isPrivate(address))
        return true;
    for (const IpCidr& cidr : m_cidrs) {
        if (cidr.contains(address))
            return true;
    }
    if (!m_geoip.empty()) {
        std::string code =
            m_geoipReader ? m_geoipReader->lookup(address) : (IpCidr::isPrivate(address) ? "private" : std::string());
        if (!code.empty() && contains(m_geoip, code))
            return true;
    }
    return false;
}

bool RouteRule::matchPort(std::uint16_t port) const
{
    if (m_ports.empty() && m_portRanges.empty())
        return true;
    if (std::find(m_ports.begin(), m_ports.end(), port) != m_ports.end())
        return true;
    return std::any_of(m_portRanges.begin(), m_portRanges.end(),
                       [port](const PortRange& range) { return port >= range.first && port <= range.last; });
}

bool RouteRule::matchProcess(const std::string& path) const
{
    // process_name is the executable's file name, process_path its full path; both compared exactly, and like
    // any two fields of a rule, both must match when both are given.
    if (m_processNames.empty() && m_processPaths.empty())
        return true;
    if (path.empty())
        return false;
    if (!m_processPaths.empty() && !contains(m_processPaths, path))
        return false;
    auto slash = path.find_last_of("/\\");
    return m_processNames.empty() ||
           contains(m_processNames, slash == std::string::npos ? path : path.substr(slash + 1));
}

bool RouteRule::match(const RouteContext& context) const
{
    bool matched = (m_inbound.empty() || contains(m_inbound, context.inbound)) &&
                   (m_network.empty() || contains(m_network, context.network)) &&
                   (m_protocol.empty() || contains(m_protocol, context.protocol)) && matchDestination(context) &&
                   matchPort(context.port) && matchProcess(context.processPath);
    return matched != m_invert;
}

} // namespace kelmora::engine
