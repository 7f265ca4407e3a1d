#include "OutboundFields.h"

#include <nlohmann/json.hpp>

namespace OutboundFields {

void putText(Json& json, const char* key, const std::optional<QString>& value) {
    if (value)
        json[key] = JsonFields::utf8(*value);
}

void putInteger(Json& json, const char* key, const std::optional<qint64>& value) {
    if (value)
        json[key] = *value;
}

void putNetwork(Json& json, const std::optional<Network>& value) {
    if (value)
        json["network"] = JsonFields::utf8(NetworkText::toString(*value));
}

void putTls(Json& json, const std::optional<OutboundTLS>& value) {
    if (value)
        json["tls"] = value->toJson();
}

void putTransport(Json& json, const ClonePtr<SingBoxV2rayTransport>& value) {
    if (value)
        json["transport"] = value->toJson();
}

std::optional<Network> readNetwork(const Json& object) {
    const std::optional<QString> text = JsonFields::optionalText(object, "network");
    if (!text)
        return std::nullopt;
    return NetworkText::fromString(*text);
}

std::optional<OutboundTLS> readTls(const Json& object) {
    if (const Json* tls = JsonFields::optionalObject(object, "tls"))
        return OutboundTLS::fromJson(*tls);
    return std::nullopt;
}

ClonePtr<SingBoxV2rayTransport> readTransport(const Json& object) {
    if (const Json* transport = JsonFields::optionalObject(object, "transport"))
        return SingBoxV2rayTransport::fromJson(*transport);
    return nullptr;
}

} // namespace OutboundFields
