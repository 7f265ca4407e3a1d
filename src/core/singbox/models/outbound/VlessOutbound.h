#pragma once

#include "singbox/models/outbound/OutboundFields.h"
#include "singbox/models/outbound/SingBoxOutbound.h"

// A VLESS server. "security" holds the TLS kind ("tls" or "reality").
class VlessOutbound : public SingBoxOutbound {
public:
    VlessOutbound() : SingBoxOutbound(QStringLiteral("vless"), QString()) {}

    std::optional<QString> server;
    std::optional<qint64> serverPort;
    std::optional<QString> uuid;
    std::optional<QString> flow;
    std::optional<QString> security;
    std::optional<Network> network;
    std::optional<OutboundTLS> tls;
    std::optional<QString> packetEncoding;
    ClonePtr<SingBoxV2rayTransport> transport;

    [[nodiscard]] Json toJson() const override;
    [[nodiscard]] std::unique_ptr<SingBoxOutbound> clone() const override {
        return std::make_unique<VlessOutbound>(*this);
    }
    static VlessOutbound fromJson(const Json& object);
    // From {"rawUrl": a "vless://" link}. Raises FormatError "Invalid VLESS URL" for another link, or
    // the URL parser's format error for a malformed one.
    static VlessOutbound parseFromUrlComponents(const UrlComponents& components);
};
