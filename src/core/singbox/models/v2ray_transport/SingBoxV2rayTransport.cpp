#include "SingBoxV2rayTransport.h"

#include "singbox/models/v2ray_transport/GRPCTransport.h"
#include "singbox/models/v2ray_transport/HTTPTransport.h"
#include "singbox/models/v2ray_transport/HTTPUpgradeTransport.h"
#include "singbox/models/v2ray_transport/QUICTransport.h"
#include "singbox/models/v2ray_transport/WebSocketTransport.h"
#include "utils/Errors.h"

#include <nlohmann/json.hpp>

void SingBoxV2rayTransport::writeQuery(ShareLinkQuery&) const {}

void SingBoxV2rayTransport::writeVmess(Json&) const {}

void SingBoxV2rayTransport::writeFields(EditorFields&) const {}

std::unique_ptr<SingBoxV2rayTransport> SingBoxV2rayTransport::fromJson(const Json& value) {
    const Json& json = JsonFields::object(value);
    const QString type = JsonFields::text(json, "type");
    if (const TransportKind* kind = TransportRegistry::find(type))
        return kind->fromJson(json);
    throw FormatError(QStringLiteral("Unsupported transport type: ") + type);
}

namespace TransportRegistry {

namespace {

std::vector<TransportKind>& registered() {
    static std::vector<TransportKind> list = {
        transportKind<HTTPTransport>(), transportKind<WebSocketTransport>(),   transportKind<QUICTransport>(),
        transportKind<GRPCTransport>(), transportKind<HTTPUpgradeTransport>(),
    };
    return list;
}

} // namespace

void add(TransportKind kind) {
    registered().push_back(std::move(kind));
}

const std::vector<TransportKind>& kinds() {
    return registered();
}

const TransportKind* find(const QString& type) {
    for (const TransportKind& kind : registered()) {
        if (kind.type == type)
            return &kind;
    }
    return nullptr;
}

} // namespace TransportRegistry

namespace VmessTransportFields {

bool has(const Json& payload, const char* key) {
    const auto it = payload.find(key);
    return it != payload.end() && !it->is_null();
}

QString text(const Json& payload, const char* key, const QString& fallback) {
    if (!has(payload, key))
        return fallback;
    const Json& value = payload.at(key);
    if (!value.is_string())
        throw FormatError(QStringLiteral("\"%1\" is not a text").arg(QString::fromUtf8(key)));
    return JsonFields::fromUtf8(value.get_ref<const std::string&>());
}

} // namespace VmessTransportFields
