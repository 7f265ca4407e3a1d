/*
 * Holds the path and headers of the "ws" transport, reads them from JSON or link parameters and
 * writes them back to JSON; clone keeps the concrete type behind a base pointer.
 */
#pragma once

#include "singbox/models/v2ray_transport/SingBoxV2rayTransport.h"

class WebSocketTransport : public SingBoxV2rayTransport {
public:
    WebSocketTransport() : SingBoxV2rayTransport(QStringLiteral("ws")) {}

    QString path;
    Headers headers;

    [[nodiscard]] Json toJson() const override;
    [[nodiscard]] std::unique_ptr<SingBoxV2rayTransport> clone() const override {
        return std::make_unique<WebSocketTransport>(*this);
    }
    static WebSocketTransport fromJson(const Json& object);
    // From a link's parameters: "path", the empty text when absent.
    static WebSocketTransport parseFromUrlComponents(const UrlComponents& components);
};
