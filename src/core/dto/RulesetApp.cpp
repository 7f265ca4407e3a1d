#include "RulesetApp.h"

#include <nlohmann/json.hpp>

using namespace JsonFields;

Json RulesetApp::toJson() const {
    Json json = Json::object();
    json["remarks"] = utf8(remarks);
    putUnlessEmpty(json, "network", network);
    putUnlessEmpty(json, "protocol", protocol);
    putUnlessEmpty(json, "process_name", processName);
    putUnlessEmpty(json, "process_path", processPath);
    json["outbound"] = utf8(outbound);
    json["enabled"] = enabled;
    return json;
}

QString RulesetApp::toJsonText() const {
    return fromUtf8(toJson().dump());
}

RulesetApp RulesetApp::fromJson(const Json& value) {
    const Json& json = object(value);
    RulesetApp rule;
    rule.remarks = textOr(json, "remarks", QString());
    rule.network = textOr(json, "network", QString());
    rule.protocol = textOr(json, "protocol", QString());
    rule.outbound = textOr(json, "outbound", QStringLiteral("direct"));
    rule.processName = textOr(json, "process_name", QString());
    rule.processPath = textOr(json, "process_path", QString());
    rule.enabled = boolOr(json, "enabled", true);
    return rule;
}

RulesetApp RulesetApp::fromJsonText(const QString& text) {
    return fromJson(parseText(text));
}
