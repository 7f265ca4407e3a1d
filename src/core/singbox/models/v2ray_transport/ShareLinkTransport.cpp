#include "ShareLinkTransport.h"

#include "singbox/models/v2ray_transport/GRPCTransport.h"
#include "singbox/models/v2ray_transport/HTTPTransport.h"
#include "singbox/models/v2ray_transport/HTTPUpgradeTransport.h"
#include "singbox/models/v2ray_transport/QUICTransport.h"
#include "singbox/models/v2ray_transport/WebSocketTransport.h"

namespace ShareLinkTransport {

ClonePtr<SingBoxV2rayTransport> fromQuery(const UrlComponents& query, const QString& type) {
    if (type == QLatin1String("http"))
        return std::make_unique<HTTPTransport>(HTTPTransport::parseFromUrlComponents(query));
    if (type == QLatin1String("ws"))
        return std::make_unique<WebSocketTransport>(WebSocketTransport::parseFromUrlComponents(query));
    if (type == QLatin1String("grpc"))
        return std::make_unique<GRPCTransport>(GRPCTransport::parseFromUrlComponents(query));
    if (type == QLatin1String("httpupgrade"))
        return std::make_unique<HTTPUpgradeTransport>(HTTPUpgradeTransport::parseFromUrlComponents(query));
    if (type == QLatin1String("quic"))
        return std::make_unique<QUICTransport>();
    return nullptr;
}

} // namespace ShareLinkTransport
