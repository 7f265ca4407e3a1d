#include "QUICTransport.h"

#include <nlohmann/json.hpp>

using namespace JsonFields;

Json QUICTransport::toJson() const {
    Json json = Json::object();
    json["type"] = utf8(type);
    return json;
}

QUICTransport QUICTransport::fromJson(const Json& value) {
    const Json& json = object(value);
    QUICTransport transport;
    transport.type = textOr(json, "type", transport.type);
    return transport;
}

void QUICTransport::writeQuery(ShareLinkQuery&) const {}

void QUICTransport::writeVmess(Json&) const {}

void QUICTransport::writeFields(EditorFields&) const {}
