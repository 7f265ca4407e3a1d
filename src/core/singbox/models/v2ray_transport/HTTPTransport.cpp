#include "HTTPTransport.h"

#include "singbox/models/shared/ShareLinkQuery.h"

#include <nlohmann/json.hpp>

using namespace JsonFields;

Json HTTPTransport::toJson() const {
    Json json = Json::object();
    json["type"] = utf8(type);
    json["host"] = textList(host);
    json["path"] = utf8(path);
    json["method"] = utf8(method);
    json["headers"] = JsonFields::headers(headers);
    json["idle_timeout"] = utf8(idleTimeout);
    json["ping_timeout"] = utf8(pingTimeout);
    return json;
}

HTTPTransport HTTPTransport::fromJson(const Json& value) {
    const Json& json = object(value);
    HTTPTransport transport;
    transport.type = textOr(json, "type", transport.type);
    transport.host = optionalTextList(json, "host").value_or(QStringList());
    transport.path = text(json, "path");
    transport.method = text(json, "method");
    transport.headers = optionalHeaders(json, "headers").value_or(Headers());
    transport.idleTimeout = textOr(json, "idle_timeout", transport.idleTimeout);
    transport.pingTimeout = textOr(json, "ping_timeout", transport.pingTimeout);
    return transport;
}

HTTPTransport HTTPTransport::parseFromUrlComponents(const UrlComponents& components) {
    HTTPTransport transport;
    transport.path = components.value(QStringLiteral("path"));
    transport.method = components.value(QStringLiteral("method"));
    // One or more names, separated by ",", of which each request asks for one.
    transport.host = components.value(QStringLiteral("host")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    return transport;
}

void HTTPTransport::writeQuery(ShareLinkQuery& query) const {
    query.addIfSet("path", path);
    query.addIfSet("method", method);
    if (!host.isEmpty())
        query.add("host", host.join(QLatin1Char(',')));
}

// A VMess link has no place for an HTTP transport's parameters.
void HTTPTransport::writeVmess(Json&) const {}

void HTTPTransport::writeFields(EditorFields& fields) const {
    EditorForm::set(fields, "httpPath", path);
    EditorForm::set(fields, "httpHost", host.join(QLatin1Char(',')));
}

HTTPTransport HTTPTransport::fromFields(const EditorFields& fields) {
    HTTPTransport transport;
    transport.path = EditorForm::text(fields, "httpPath");
    transport.host = EditorForm::text(fields, "httpHost").split(QLatin1Char(','));
    return transport;
}
