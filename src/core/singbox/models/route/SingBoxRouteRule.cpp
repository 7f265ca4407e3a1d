#include "SingBoxRouteRule.h"

#include <nlohmann/json.hpp>

using namespace JsonFields;

namespace {

void putList(Json& json, const char* key, const std::optional<QStringList>& list) {
    if (list)
        json[key] = textList(*list);
}

} // namespace

Json SingBoxRouteRule::toJson() const {
    Json json = Json::object();
    if (network) {
        Json list = Json::array();
        for (const Network value : *network)
            list.push_back(utf8(NetworkText::toString(value)));
        json["network"] = std::move(list);
    }
    putList(json, "protocol", protocol);
    putList(json, "domain", domain);
    putList(json, "domain_suffix", domainSuffix);
    putList(json, "domain_keyword", domainKeyword);
    putList(json, "domain_regex", domainRegex);
    putList(json, "geosite", geosite);
    putList(json, "geoip", geoip);
    putList(json, "ip_cidr", ipCidr);
    if (ipIsPrivate)
        json["ip_is_private"] = *ipIsPrivate;
    if (port)
        json["port"] = *port;
    putList(json, "process_name", processName);
    putList(json, "process_path", processPath);
    json["outbound"] = utf8(outbound);
    return json;
}
