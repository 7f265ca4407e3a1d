#include "HTTPUpgradeTransport.h"

#include "singbox/models/shared/ShareLinkQuery.h"

#include <nlohmann/json.hpp>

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

void HTTPUpgradeTransport::writeQuery(ShareLinkQuery& query) const {
    query.addIfSet("host", host);
    query.addIfSet("path", path);
}

void HTTPUpgradeTransport::writeVmess(Json& payload) const {
    payload["path"] = path.toStdString();
    payload["host"] = host.toStdString();
}

void HTTPUpgradeTransport::writeFields(EditorFields& fields) const {
    EditorForm::set(fields, "httpHost", host);
    EditorForm::set(fields, "httpPath", path);
}

HTTPUpgradeTransport HTTPUpgradeTransport::fromVmessPayload(const Json& payload) {
    return parseFromUrlComponents(
        {{QStringLiteral("path"), VmessTransportFields::text(payload, "path", QStringLiteral("/"))},
         {QStringLiteral("host"), VmessTransportFields::text(payload, "host", QString())}});
}

HTTPUpgradeTransport HTTPUpgradeTransport::fromFields(const EditorFields& fields) {
    HTTPUpgradeTransport transport;
    transport.host = EditorForm::text(fields, "httpHost");
    transport.path = EditorForm::text(fields, "httpPath");
    return transport;
}
