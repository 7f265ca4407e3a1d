#include "SingBoxOutbound.h"

#include "singbox/models/outbound/SelectorOutbound.h"
#include "singbox/models/outbound/ShadowSocksOutbound.h"
#include "singbox/models/outbound/TrojanOutbound.h"
#include "singbox/models/outbound/VlessOutbound.h"
#include "singbox/models/outbound/VmessOutbound.h"
#include "utils/Errors.h"

std::unique_ptr<SingBoxOutbound> SingBoxOutbound::fromJson(const Json& value) {
    const Json& json = JsonFields::object(value);
    const QString type = JsonFields::text(json, "type");
    if (type == QLatin1String("selector"))
        return std::make_unique<SelectorOutbound>(SelectorOutbound::fromJson(json));
    if (type == QLatin1String("vless"))
        return std::make_unique<VlessOutbound>(VlessOutbound::fromJson(json));
    if (type == QLatin1String("vmess"))
        return std::make_unique<VmessOutbound>(VmessOutbound::fromJson(json));
    if (type == QLatin1String("shadowsocks"))
        return std::make_unique<ShadowSocksOutbound>(ShadowSocksOutbound::fromJson(json));
    if (type == QLatin1String("trojan"))
        return std::make_unique<TrojanOutbound>(TrojanOutbound::fromJson(json));
    throw FormatError(QStringLiteral("Unsupported outbound type: ") + type);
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
