#include "GRPCTransport.h"

using namespace JsonFields;

Json GRPCTransport::toJson() const {
    Json json = Json::object();
    json["type"] = utf8(type);
    json["service_name"] = utf8(serviceName);
    json["idle_timeout"] = utf8(idleTimeout);
    json["ping_timeout"] = utf8(pingTimeout);
    json["permit_without_stream"] = permitWithoutStream;
    return json;
}

GRPCTransport GRPCTransport::fromJson(const Json& value) {
    const Json& json = object(value);
    GRPCTransport transport;
    transport.type = textOr(json, "type", transport.type);
    transport.serviceName = text(json, "service_name");
    transport.idleTimeout = textOr(json, "idle_timeout", transport.idleTimeout);
    transport.pingTimeout = textOr(json, "ping_timeout", transport.pingTimeout);
    transport.permitWithoutStream = boolOr(json, "permit_without_stream", false);
    return transport;
}

GRPCTransport GRPCTransport::parseFromUrlComponents(const UrlComponents& components) {
    GRPCTransport transport;
    transport.serviceName = components.value(QStringLiteral("serviceName"));
    return transport;
}
