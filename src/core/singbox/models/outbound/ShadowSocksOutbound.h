#pragma once

#include "singbox/models/outbound/ProtocolOutbound.h"

// A Shadowsocks server.
class ShadowSocksOutbound : public ProtocolOutbound {
public:
    static constexpr const char* typeName = "shadowsocks";
    static constexpr const char* scheme = "ss://";
    static constexpr EConfigType configKind = EConfigType::SHADOWSOCKS;

    ShadowSocksOutbound() : ProtocolOutbound(QString::fromLatin1(typeName), QString()) {}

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
    // The configuration of a link, named by its fragment ("SHADOWSOCKS Config" without one).
    static Configuration fromLink(const QString& link);

    [[nodiscard]] QString serverAddress() const override { return server.value_or(QString()); }
    // The 2022 methods in the plain form their servers hand out, the others as base64 user-info;
    // raises FormatError for a method or password with ":" in that form.
    [[nodiscard]] QString shareLink(const QString& name) const override;
    // The editor's "security" is the method, its "transport" the network.
    void writeFields(EditorFields& fields) const override;
    [[nodiscard]] std::unique_ptr<ProtocolOutbound> withFields(const EditorFields& fields) const override;
    [[nodiscard]] QStringList editorFields() const override;
    [[nodiscard]] QVariantMap editorChoices() const override;
    // Shadowsocks has no transport.
    [[nodiscard]] QStringList transportRows(const EditorFields&) const override { return {}; }
};
