#pragma once

#include "singbox/models/v2ray_transport/SingBoxV2rayTransport.h"

class HTTPUpgradeTransport : public SingBoxV2rayTransport {
public:
    HTTPUpgradeTransport() : SingBoxV2rayTransport(QStringLiteral("httpupgrade")) {}

    QString host;
    QString path;
    Headers headers;

    [[nodiscard]] Json toJson() const override;
    [[nodiscard]] std::unique_ptr<SingBoxV2rayTransport> clone() const override {
        return std::make_unique<HTTPUpgradeTransport>(*this);
    }
    static HTTPUpgradeTransport fromJson(const Json& object);
    // From a link's parameters: "host" and "path", each the empty text when absent.
    static HTTPUpgradeTransport parseFromUrlComponents(const UrlComponents& components);
};
