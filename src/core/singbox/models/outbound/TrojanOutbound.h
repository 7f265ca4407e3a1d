#pragma once

#include "singbox/models/outbound/OutboundFields.h"
#include "singbox/models/outbound/SingBoxOutbound.h"

// A Trojan server. "security" holds the TLS kind.
class TrojanOutbound : public SingBoxOutbound {
public:
    TrojanOutbound() : SingBoxOutbound(QStringLiteral("trojan"), QString()) {}

    std::optional<QString> server;
    std::optional<qint64> serverPort;
    std::optional<QString> password;
    std::optional<QString> security;
    std::optional<Network> network;
    std::optional<OutboundTLS> tls;
    ClonePtr<SingBoxV2rayTransport> transport;

    [[nodiscard]] Json toJson() const override;
    [[nodiscard]] std::unique_ptr<SingBoxOutbound> clone() const override {
        return std::make_unique<TrojanOutbound>(*this);
    }
    static TrojanOutbound fromJson(const Json& object);
    // From {"rawUrl": a "trojan://" link}. Raises FormatError "Invalid TROJAN URL" for another link,
    // or the URL parser's format error for a malformed one.
    static TrojanOutbound parseFromUrlComponents(const UrlComponents& components);
};
