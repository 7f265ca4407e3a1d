#include "MixedInbound.h"

#include <nlohmann/json.hpp>

using namespace JsonFields;

Json MixedInbound::toJson() const {
    Json json = Json::object();
    json["type"] = utf8(type);
    json["tag"] = utf8(tag);
    json["listen"] = utf8(listen);
    json["listen_port"] = listenPort;
    json["sniff"] = sniff;
    json["sniff_override_destination"] = sniffOverrideDestination;
    json["users"] = users;
    json["set_system_proxy"] = setSystemProxy;
    return json;
}
