#include "SingBoxV2rayTransport.h"

#include "singbox/models/v2ray_transport/GRPCTransport.h"
#include "singbox/models/v2ray_transport/HTTPTransport.h"
#include "singbox/models/v2ray_transport/HTTPUpgradeTransport.h"
#include "singbox/models/v2ray_transport/QUICTransport.h"
#include "singbox/models/v2ray_transport/WebSocketTransport.h"
#include "utils/Errors.h"

std::unique_ptr<SingBoxV2rayTransport> SingBoxV2rayTransport::fromJson(const Json& value) {
    const Json& json = JsonFields::object(value);
    const QString type = JsonFields::text(json, "type");
    if (type == QLatin1String("http"))
        return std::make_unique<HTTPTransport>(HTTPTransport::fromJson(json));
    if (type == QLatin1String("ws"))
        return std::make_unique<WebSocketTransport>(WebSocketTransport::fromJson(json));
    if (type == QLatin1String("quic"))
        return std::make_unique<QUICTransport>(QUICTransport::fromJson(json));
    if (type == QLatin1String("grpc"))
        return std::make_unique<GRPCTransport>(GRPCTransport::fromJson(json));
    if (type == QLatin1String("httpupgrade"))
        return std::make_unique<HTTPUpgradeTransport>(HTTPUpgradeTransport::fromJson(json));
    throw FormatError(QStringLiteral("Unsupported transport type: ") + type);
}
