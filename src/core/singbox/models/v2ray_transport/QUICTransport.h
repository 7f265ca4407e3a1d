#pragma once

#include "singbox/models/v2ray_transport/SingBoxV2rayTransport.h"

class QUICTransport : public SingBoxV2rayTransport {
public:
    QUICTransport() : SingBoxV2rayTransport(QStringLiteral("quic")) {}

    [[nodiscard]] Json toJson() const override;
    [[nodiscard]] std::unique_ptr<SingBoxV2rayTransport> clone() const override {
        return std::make_unique<QUICTransport>(*this);
    }
    static QUICTransport fromJson(const Json& object);
};
