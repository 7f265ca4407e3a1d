#include "Ruleset.h"

#include <nlohmann/json.hpp>

using namespace JsonFields;

Json Ruleset::toJson() const {
    Json json = Json::object();
    json["remarks"] = utf8(remarks);
    putUnlessEmpty(json, "domain", domain);
    putUnlessEmpty(json, "domain_suffix", domainSuffix);
    putUnlessEmpty(json, "domain_keyword", domainKeyword);
    putUnlessEmpty(json, "domain_regex", domainRegex);
    putUnlessEmpty(json, "ip", ip);
    putUnlessEmpty(json, "port", port);
    putUnlessEmpty(json, "geosite", geosite);
    putUnlessEmpty(json, "geoip", geoip);
    putUnlessEmpty(json, "network", network);
    putUnlessEmpty(json, "protocol", protocol);
    json["outbound"] = utf8(outbound);
    json["enabled"] = enabled;
    if (locked)
        json["locked"] = true;
    return json;
}

QString Ruleset::toJsonText() const {
    return fromUtf8(toJson().dump());
}

Ruleset Ruleset::fromJson(const Json& value) {
    const Json& json = object(value);
    Ruleset rule;
    rule.remarks = textOr(json, "remarks", QString());
    rule.domain = textOr(json, "domain", QString());
    rule.domainSuffix = textOr(json, "domain_suffix", QString());
    rule.domainKeyword = textOr(json, "domain_keyword", QString());
    rule.domainRegex = textOr(json, "domain_regex", QString());
    rule.ip = textOr(json, "ip", QString());
    rule.port = textOr(json, "port", QString());
    rule.geosite = textOr(json, "geosite", QString());
    rule.geoip = textOr(json, "geoip", QString());
    rule.network = textOr(json, "network", QString());
    rule.protocol = textOr(json, "protocol", QString());
    rule.outbound = textOr(json, "outbound", QStringLiteral("direct"));
    rule.enabled = boolOr(json, "enabled", true);
    rule.locked = boolOr(json, "locked", false);
    return rule;
}

Ruleset Ruleset::fromJsonText(const QString& text) {
    return fromJson(parseText(text));
}
