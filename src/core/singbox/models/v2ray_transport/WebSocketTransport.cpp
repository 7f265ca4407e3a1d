#include "WebSocketTransport.h"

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
