#include "HTTPUpgradeTransport.h"

using namespace JsonFields;

Json HTTPUpgradeTransport::toJson() const {
    Json json = Json::object();
    json["type"] = utf8(type);
    json["host"] = utf8(host);
    json["path"] = utf8(path);
    json["headers"] = JsonFields::headers(headers);
    return json;
}

HTTPUpgradeTransport HTTPUpgradeTransport::fromJson(const Json& value) {
    const Json& json = object(value);
    HTTPUpgradeTransport transport;
    transport.type = textOr(json, "type", transport.type);
    transport.host = text(json, "host");
    transport.path = text(json, "path");
    transport.headers = optionalHeaders(json, "headers").value_or(Headers());
    return transport;
}

HTTPUpgradeTransport HTTPUpgradeTransport::parseFromUrlComponents(const UrlComponents& components) {
    HTTPUpgradeTransport transport;
    transport.host = components.value(QStringLiteral("host"));
    transport.path = components.value(QStringLiteral("path"));
    return transport;
}
