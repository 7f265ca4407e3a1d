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
    // From {"rawUrl": "vmess://" base64 of a JSON object}. Raises FormatError "Invalid VMESS URL: ..."
    // and writes a warning line to the application log for each value it has to replace.
    static VmessOutbound parseFromUrlComponents(const UrlComponents& components);
    // The decoded JSON object of a "vmess://" link; raises the same errors as the parser.
    static Json decodeVmessPayload(const QString& link);
    // The outbound a decoded payload describes.
    static VmessOutbound fromVmessPayload(const Json& payload);
};
