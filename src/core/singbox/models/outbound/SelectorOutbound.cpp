#include "SelectorOutbound.h"

#include <nlohmann/json.hpp>

using namespace JsonFields;

Json SelectorOutbound::toJson() const {
    Json json = headJson();
    if (outbounds)
        json["outbounds"] = textList(*outbounds);
    if (defaultTag)
        json["default"] = utf8(*defaultTag);
    if (interruptExistConnections)
        json["interrupt_exist_connections"] = *interruptExistConnections;
    return json;
}

SelectorOutbound SelectorOutbound::fromJson(const Json& value) {
    const Json& json = object(value);
    SelectorOutbound outbound;
    outbound.readHead(json);
    outbound.outbounds = optionalTextList(json, "outbounds");
    outbound.defaultTag = optionalText(json, "default");
    outbound.interruptExistConnections = optionalBool(json, "interrupt_exist_connections");
    return outbound;
}
