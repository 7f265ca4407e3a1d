#include "TunInbound.h"

#include <nlohmann/json.hpp>

using namespace JsonFields;

Json TunInbound::toJson() const {
    Json json = Json::object();
    json["type"] = utf8(type);
    json["tag"] = utf8(tag);
    json["interface_name"] = utf8(interfaceName);
    json["address"] = textList(address);
    json["mtu"] = mtu;
    json["auto_route"] = autoRoute;
    json["strict_route"] = strictRoute;
    json["stack"] = utf8(stack);
    json["sniff"] = sniff;
    json["sniff_override_destination"] = sniffOverrideDestination;
    return json;
}
