#include "WebSocketTransport.h"

#include "singbox/models/shared/ShareLinkQuery.h"

#include <nlohmann/json.hpp>

using namespace JsonFields;

Json WebSocketTransport::toJson() const {
    Json json = Json::object();
    json["type"] = utf8(type);
    json["path"] = utf8(path);
    json["headers"] = JsonFields::headers(headers);
    return json;
}

WebSocketTransport WebSocketTransport::fromJson(const Json& value) {
    const Json& json = object(value);
    WebSocketTransport transport;
    transport.type = textOr(json, "type", transport.type);
    transport.path = text(json, "path");
    transport.headers = optionalHeaders(json, "headers").value_or(Headers());
    return transport;
}

WebSocketTransport WebSocketTransport::parseFromUrlComponents(const UrlComponents& components) {
    WebSocketTransport transport;
    transport.path = components.value(QStringLiteral("path"));
    // The name the upgrade request asks for (a CDN in front of the server, or a server that checks it).
    const QString host = components.value(QStringLiteral("host"));
    if (!host.isEmpty())
        transport.headers = {{QStringLiteral("Host"), host}};
    return transport;
}

namespace {

// The WebSocket upgrade's "Host" header, the only header a link carries.
std::optional<QString> hostHeader(const Headers& headers) {
    for (const auto& [key, value] : headers) {
        if (key.compare(QLatin1String("Host"), Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

} // namespace

void WebSocketTransport::writeQuery(ShareLinkQuery& query) const {
    query.addIfSet("path", path);
    query.addIfSet("host", hostHeader(headers));
}

void WebSocketTransport::writeVmess(Json& payload) const {
    payload["path"] = path.toStdString();
    if (const std::optional<QString> host = hostHeader(headers))
        payload["host"] = host->toStdString();
}

void WebSocketTransport::writeFields(EditorFields& fields) const {
    EditorForm::set(fields, "wsPath", path);
    for (const auto& [key, value] : headers) {
        if (key == QLatin1String("Host")) {
            EditorForm::set(fields, "wsHost", value);
            break;
        }
    }
}

WebSocketTransport WebSocketTransport::fromVmessPayload(const Json& payload) {
    return parseFromUrlComponents(
        {{QStringLiteral("path"), VmessTransportFields::text(payload, "path", QStringLiteral("/"))},
         {QStringLiteral("host"), VmessTransportFields::text(payload, "host", QString())}});
}

WebSocketTransport WebSocketTransport::fromFields(const EditorFields& fields) {
    WebSocketTransport transport;
    transport.path = EditorForm::text(fields, "wsPath");
    transport.headers = {{QStringLiteral("Host"), EditorForm::text(fields, "wsHost")}};
    return transport;
}
