#include "Configuration.h"

#include "utils/Errors.h"

#include <nlohmann/json.hpp>

using namespace JsonFields;

Configuration::Configuration(EConfigType configType, QString remarks, ClonePtr<SingBoxOutbound> singBoxOutbound,
                             QString subscriptionId, qint64 addedTime)
    : configType(configType), remarks(std::move(remarks)), subscriptionId(std::move(subscriptionId)),
      addedTime(addedTime), singBoxOutbound(std::move(singBoxOutbound)) {}

Json Configuration::toJson() const {
    Json json = Json::object();
    json["configType"] = utf8(EConfigTypeText::toString(configType));
    json["remarks"] = utf8(remarks);
    json["subscriptionId"] = utf8(subscriptionId);
    json["addedTime"] = addedTime;
    json["singBoxOutbound"] = singBoxOutbound ? singBoxOutbound->toJson() : Json();
    return json;
}

QString Configuration::toJsonText() const {
    return fromUtf8(toJson().dump());
}

Configuration Configuration::fromJson(const Json& value) {
    const Json& json = object(value);
    const EConfigType type = EConfigTypeText::fromString(text(json, "configType"));
    const Json* outbound = optionalObject(json, "singBoxOutbound");
    if (outbound == nullptr)
        throw FormatError(QStringLiteral("Missing required key \"singBoxOutbound\""));
    return Configuration(type, textOr(json, "remarks", QString()), SingBoxOutbound::fromJson(*outbound),
                         textOr(json, "subscriptionId", QString()),
                         optionalInteger(json, "addedTime").value_or(Clock::nowMs()));
}

Configuration Configuration::fromJsonText(const QString& text) {
    return fromJson(parseText(text));
}
