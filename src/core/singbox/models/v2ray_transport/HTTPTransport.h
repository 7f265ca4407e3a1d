#pragma once

#include "singbox/models/v2ray_transport/SingBoxV2rayTransport.h"

class HTTPTransport : public SingBoxV2rayTransport {
public:
    HTTPTransport() : SingBoxV2rayTransport(QStringLiteral("http")) {}

    QStringList host;
    QString path;
    QString method;
    Headers headers;
    QString idleTimeout = QStringLiteral("15s");
    QString pingTimeout = QStringLiteral("15s");

    [[nodiscard]] Json toJson() const override;
    [[nodiscard]] std::unique_ptr<SingBoxV2rayTransport> clone() const override {
        return std::make_unique<HTTPTransport>(*this);
    }
    static HTTPTransport fromJson(const Json& object);
    // From a link's parameters: "path" and "method", each the empty text when absent.
    static HTTPTransport parseFromUrlComponents(const UrlComponents& components);
};
