#include "SingBoxRoute.h"

#include <nlohmann/json.hpp>

Json SingBoxRoute::toJson() const {
    Json json = Json::object();
    Json list = Json::array();
    for (const SingBoxRouteRule& rule : rules)
        list.push_back(rule.toJson());
    json["rules"] = std::move(list);
    json["final"] = JsonFields::utf8(final);
    json["auto_detect_interface"] = autoDetectInterface;
    json["geosite"] = geosite.toJson();
    json["geoip"] = geoip.toJson();
    return json;
}
