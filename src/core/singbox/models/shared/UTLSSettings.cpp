#include "UTLSSettings.h"

#include <nlohmann/json.hpp>

using namespace JsonFields;

Json UTLSSettings::toJson() const {
    Json json = Json::object();
    if (enabled)
        json["enabled"] = *enabled;
    if (fingerprint)
        json["fingerprint"] = utf8(*fingerprint);
    return json;
}

UTLSSettings UTLSSettings::fromJson(const Json& value) {
    const Json& json = object(value);
    UTLSSettings settings;
    settings.enabled = optionalBool(json, "enabled");
    settings.fingerprint = optionalText(json, "fingerprint");
    return settings;
}
