#pragma once

#include "singbox/models/outbound/ProtocolOutbound.h"

// The inline document forms below need the whole JSON type.
#include <nlohmann/json.hpp>

// A VLESS server. "security" holds the TLS kind ("tls" or "reality"); the document leaves it out.
class VlessOutbound : public ProtocolOutbound {
public:
    static constexpr const char* typeName = "vless";
    static constexpr const char* scheme = "vless://";
    static constexpr EConfigType configKind = EConfigType::VLESS;

    VlessOutbound() : ProtocolOutbound(QString::fromLatin1(typeName), QString()) {}

    std::optional<QString> server;
    std::optional<qint64> serverPort;
    std::optional<QString> uuid;
    std::optional<QString> flow;
    std::optional<QString> security;
    std::optional<Network> network;
    std::optional<OutboundTLS> tls;
    std::optional<QString> packetEncoding;
    ClonePtr<SingBoxV2rayTransport> transport;

    [[nodiscard]] Json toJson() const override { return json(true); }
    [[nodiscard]] Json documentJson() const override { return json(false); }
    [[nodiscard]] std::unique_ptr<SingBoxOutbound> clone() const override {
        return std::make_unique<VlessOutbound>(*this);
    }
    static VlessOutbound fromJson(const Json& object);
    // From {"rawUrl": a "vless://" link}. Raises FormatError "Invalid VLESS URL" for another link, or
    // the URL parser's format error for a malformed one.
    static VlessOutbound parseFromUrlComponents(const UrlComponents& components);
    // The configuration of a link, named by its fragment ("VLESS Config" without one).
    static Configuration fromLink(const QString& link);

    [[nodiscard]] QString serverAddress() const override { return server.value_or(QString()); }
    [[nodiscard]] QString shareLink(const QString& name) const override;
    void writeFields(EditorFields& fields) const override;
    [[nodiscard]] std::unique_ptr<ProtocolOutbound> withFields(const EditorFields& fields) const override;
    [[nodiscard]] QStringList editorFields() const override;
    [[nodiscard]] QVariantMap editorChoices() const override;

private:
    [[nodiscard]] Json json(bool withSecurity) const;
};
