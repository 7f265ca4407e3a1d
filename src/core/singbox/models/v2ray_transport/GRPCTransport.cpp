#include "GRPCTransport.h"

#include "singbox/models/shared/ShareLinkQuery.h"

#include <nlohmann/json.hpp>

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

void GRPCTransport::writeQuery(ShareLinkQuery& query) const {
    query.addIfSet("serviceName", serviceName);
}

void GRPCTransport::writeVmess(Json& payload) const {
    payload["serviceName"] = serviceName.toStdString();
}

void GRPCTransport::writeFields(EditorFields& fields) const {
    EditorForm::set(fields, "serviceName", serviceName);
    EditorForm::set(fields, "permitWithoutStream", permitWithoutStream);
}

GRPCTransport GRPCTransport::fromVmessPayload(const Json& payload) {
    QString name = VmessTransportFields::text(payload, "serviceName", QString());
    if (!VmessTransportFields::has(payload, "serviceName"))
        name = VmessTransportFields::text(payload, "path", QStringLiteral("GunService"));
    return parseFromUrlComponents({{QStringLiteral("serviceName"), name}});
}

GRPCTransport GRPCTransport::fromFields(const EditorFields& fields) {
    GRPCTransport transport;
    transport.serviceName = EditorForm::text(fields, "serviceName");
    transport.permitWithoutStream = EditorForm::flag(fields, "permitWithoutStream");
    return transport;
}
