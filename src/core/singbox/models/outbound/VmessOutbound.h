#pragma once

#include "singbox/models/outbound/OutboundFields.h"
#include "singbox/models/outbound/SingBoxOutbound.h"

// A VMess server. "security" holds the VMess cipher.
class VmessOutbound : public SingBoxOutbound {
public:
    VmessOutbound() : SingBoxOutbound(QStringLiteral("vmess"), QString()) {}

    std::optional<QString> server;
    std::optional<qint64> serverPort;
    std::optional<QString> uuid;
    std::optional<QString> security;
    std::optional<qint64> alterId;
    std::optional<Network> network;
    std::optional<OutboundTLS> tls;
    std::optional<QString> packetEncoding;
    ClonePtr<SingBoxV2rayTransport> transport;

    [[nodiscard]] Json toJson() const override;
    [[nodiscard]] std::unique_ptr<SingBoxOutbound> clone() const override {
        return std::make_unique<VmessOutbound>(*this);
    }
    static VmessOutbound fromJson(const Json& object);
};
