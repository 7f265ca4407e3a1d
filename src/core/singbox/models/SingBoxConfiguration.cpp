#include "SingBoxConfiguration.h"

#include <nlohmann/json.hpp>

namespace {

template <typename T> Json listJson(const std::vector<ClonePtr<T>>& items) {
    Json list = Json::array();
    for (const ClonePtr<T>& item : items) {
        if (item)
            list.push_back(item->toJson());
    }
    return list;
}

} // namespace

Json SingBoxConfiguration::toJson() const {
    Json json = Json::object();
    if (log)
        json["log"] = log->toJson();
    if (dns)
        json["dns"] = dns->toJson();
    if (inbounds)
        json["inbounds"] = listJson(*inbounds);
    if (outbounds) {
        Json list = Json::array();
        for (const ClonePtr<SingBoxOutbound>& outbound : *outbounds) {
            if (outbound)
                list.push_back(outbound->documentJson());
        }
        json["outbounds"] = std::move(list);
    }
    if (route)
        json["route"] = route->toJson();
    return json;
}
