#include "RealitySettings.h"

#include <nlohmann/json.hpp>

using namespace JsonFields;

Json RealitySettings::toJson() const {
    Json json = Json::object();
    if (enabled)
        json["enabled"] = *enabled;
    if (publicKey)
        json["public_key"] = utf8(*publicKey);
    if (shortId)
        json["short_id"] = utf8(*shortId);
    return json;
}

RealitySettings RealitySettings::fromJson(const Json& value) {
    const Json& json = object(value);
    RealitySettings settings;
    settings.enabled = optionalBool(json, "enabled");
    settings.publicKey = optionalText(json, "public_key");
    settings.shortId = optionalText(json, "short_id");
    return settings;
}
