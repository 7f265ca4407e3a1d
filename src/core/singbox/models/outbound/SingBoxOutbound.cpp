#include "SingBoxOutbound.h"

#include "singbox/models/outbound/ProtocolOutbound.h"
#include "utils/Errors.h"

#include <nlohmann/json.hpp>

std::unique_ptr<SingBoxOutbound> SingBoxOutbound::fromJson(const Json& value) {
    const Json& json = JsonFields::object(value);
    const QString type = JsonFields::text(json, "type");
    if (const OutboundKind* kind = OutboundRegistry::find(type))
        return kind->fromJson(json);
    throw FormatError(QStringLiteral("Unsupported outbound type: ") + type);
}

Json SingBoxOutbound::documentJson() const {
    return toJson();
}

Json SingBoxOutbound::headJson() const {
    Json json = Json::object();
    json["type"] = JsonFields::utf8(type);
    json["tag"] = JsonFields::utf8(tag);
    return json;
}

void SingBoxOutbound::readHead(const Json& object) {
    type = JsonFields::textOr(object, "type", type);
    tag = JsonFields::text(object, "tag");
}
