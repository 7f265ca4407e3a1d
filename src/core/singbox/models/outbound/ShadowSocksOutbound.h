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
    // From {"rawUrl": "ss://" base64("method:password") "@" host ":" port}, or for the 2022 methods also
    // "ss://" method ":" percent-encoded key "@" host ":" port. Raises FormatError with the reason
    // ("Invalid ShadowSocks URL", "Missing userInfo in ShadowSocks URL", ...).
    static ShadowSocksOutbound parseFromUrlComponents(const UrlComponents& components);
    // "2022-blake3-aes-128-gcm", "2022-blake3-aes-256-gcm" or "2022-blake3-chacha20-poly1305".
    static bool isShadowsocks2022Method(const QString& method);
};
