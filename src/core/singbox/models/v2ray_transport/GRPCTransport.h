#pragma once

#include "singbox/models/v2ray_transport/SingBoxV2rayTransport.h"

class GRPCTransport : public SingBoxV2rayTransport {
public:
    GRPCTransport() : SingBoxV2rayTransport(QStringLiteral("grpc")) {}

    QString serviceName;
    QString idleTimeout = QStringLiteral("15s");
    QString pingTimeout = QStringLiteral("15s");
    bool permitWithoutStream = false;

    [[nodiscard]] Json toJson() const override;
    [[nodiscard]] std::unique_ptr<SingBoxV2rayTransport> clone() const override {
        return std::make_unique<GRPCTransport>(*this);
    }
    static GRPCTransport fromJson(const Json& object);
    // From a link's parameters: "serviceName", the empty text when absent.
    static GRPCTransport parseFromUrlComponents(const UrlComponents& components);
};
