#include "SingBoxDnsServer.h"

using JsonFields::utf8;

QString DomainStrategyText::toString(DomainStrategy strategy) {
    switch (strategy) {
    case DomainStrategy::preferIPv4:
        return QStringLiteral("prefer_ipv4");
    case DomainStrategy::preferIPv6:
        return QStringLiteral("prefer_ipv6");
    case DomainStrategy::ipv4Only:
        return QStringLiteral("ipv4_only");
    case DomainStrategy::ipv6Only:
        break;
    }
    return QStringLiteral("ipv6_only");
}

Json SingBoxDnsServer::toJson() const {
    Json json = Json::object();
    json["tag"] = utf8(tag);
    json["address"] = utf8(address);
    if (addressStrategy)
        json["address_strategy"] = utf8(DomainStrategyText::toString(*addressStrategy));
    if (strategy)
        json["strategy"] = utf8(DomainStrategyText::toString(*strategy));
    json["detour"] = utf8(detour);
    return json;
}
