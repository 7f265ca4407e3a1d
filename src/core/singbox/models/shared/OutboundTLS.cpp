#include "OutboundTLS.h"

#include <nlohmann/json.hpp>

using namespace JsonFields;

Json OutboundTLS::toJson() const {
    Json json = Json::object();
    if (enabled)
        json["enabled"] = *enabled;
    if (serverName)
        json["server_name"] = utf8(*serverName);
    json["insecure"] = insecure;
    if (alpn)
        json["alpn"] = textList(*alpn);
    if (reality)
        json["reality"] = reality->toJson();
    if (utls)
        json["utls"] = utls->toJson();
    return json;
}

OutboundTLS OutboundTLS::fromJson(const Json& value) {
    const Json& json = object(value);
    OutboundTLS tls;
    tls.enabled = optionalBool(json, "enabled");
    tls.serverName = optionalText(json, "server_name");
    tls.insecure = boolOr(json, "insecure", false);
    tls.alpn = optionalTextList(json, "alpn");
    if (const Json* reality = optionalObject(json, "reality"))
        tls.reality = RealitySettings::fromJson(*reality);
    if (const Json* utls = optionalObject(json, "utls"))
        tls.utls = UTLSSettings::fromJson(*utls);
    return tls;
}
