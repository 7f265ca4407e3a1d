#include "SingBoxDns.h"

Json SingBoxDns::toJson() const {
    Json json = Json::object();
    Json list = Json::array();
    for (const SingBoxDnsServer& server : servers)
        list.push_back(server.toJson());
    json["servers"] = std::move(list);
    json["final"] = JsonFields::utf8(final);
    if (strategy)
        json["strategy"] = JsonFields::utf8(DomainStrategyText::toString(*strategy));
    return json;
}
