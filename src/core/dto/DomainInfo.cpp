#include "DomainInfo.h"

#include <nlohmann/json.hpp>

using namespace JsonFields;

namespace {

Json nullable(const std::optional<QString>& text) {
    return text ? Json(utf8(*text)) : Json();
}

} // namespace

Json DomainInfo::toJson() const {
    Json json = Json::object();
    json["id"] = utf8(id);
    json["name"] = utf8(name);
    json["domain"] = utf8(domain);
    json["imgUrl"] = utf8(imgUrl);
    json["supportUrl"] = nullable(supportUrl);
    json["siteUrl"] = nullable(siteUrl);
    json["status"] = utf8(EDomainStatusText::toString(status));
    return json;
}

DomainInfo DomainInfo::fromJson(const Json& value) {
    const Json& json = object(value);
    DomainInfo info;
    info.id = textOr(json, "id", QString());
    info.name = textOr(json, "name", QString());
    info.domain = textOr(json, "domain", QString());
    info.imgUrl = textOr(json, "imgUrl", QString());
    info.supportUrl = optionalText(json, "supportUrl");
    info.siteUrl = optionalText(json, "siteUrl");
    if (const std::optional<QString> status = optionalText(json, "status"))
        info.status = EDomainStatusText::fromString(*status);
    return info;
}
