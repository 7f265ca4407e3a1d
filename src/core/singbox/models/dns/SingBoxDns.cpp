#include "SingBoxDns.h"

#include <nlohmann/json.hpp>

Json SingBoxDns::toJson() const {
    Json json = Json::object();
    Json list = Json::array();
    for (const SingBoxDnsServer& server : servers)
        list.push_back(server.toJson());
    json["servers"] = std::move(list);
    if (!rules.empty()) {
        Json ruleList = Json::array();
        for (const SingBoxDnsRule& rule : rules)
            ruleList.push_back(rule.toJson());
        json["rules"] = std::move(ruleList);
    }
    json["final"] = JsonFields::utf8(final);
    if (strategy)
        json["strategy"] = JsonFields::utf8(DomainStrategyText::toString(*strategy));
    return json;
}

Json SingBoxDnsRule::toJson() const {
    Json json = Json::object();
    Json names = Json::array();
    for (const QString& name : outbound)
        names.push_back(JsonFields::utf8(name));
    json["outbound"] = std::move(names);
    json["server"] = JsonFields::utf8(server);
    return json;
}
