#pragma once

#include "singbox/models/outbound/OutboundFields.h"
#include "singbox/models/outbound/SingBoxOutbound.h"

// A Shadowsocks server.
class ShadowSocksOutbound : public SingBoxOutbound {
public:
    ShadowSocksOutbound() : SingBoxOutbound(QStringLiteral("shadowsocks"), QString()) {}

    std::optional<QString> server;
    std::optional<qint64> serverPort;
    std::optional<QString> method;
    std::optional<QString> password;
    std::optional<Network> network;

    [[nodiscard]] Json toJson() const override;
    [[nodiscard]] std::unique_ptr<SingBoxOutbound> clone() const override {
        return std::make_unique<ShadowSocksOutbound>(*this);
    }
    static ShadowSocksOutbound fromJson(const Json& object);
    // From {"rawUrl": "ss://" base64("method:password") "@" host ":" port}. Raises FormatError with
    // the reason ("Invalid ShadowSocks URL", "Missing userInfo in ShadowSocks URL", ...).
    static ShadowSocksOutbound parseFromUrlComponents(const UrlComponents& components);
};
