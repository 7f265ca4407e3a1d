#pragma once

#include "singbox/models/outbound/ProtocolOutbound.h"

// The inline document forms below need the whole JSON type.
#include <nlohmann/json.hpp>

// A Trojan server. "security" holds the TLS kind; the document leaves it out.
class TrojanOutbound : public ProtocolOutbound {
public:
    static constexpr const char* typeName = "trojan";
    static constexpr const char* scheme = "trojan://";
    static constexpr EConfigType configKind = EConfigType::TROJAN;

    TrojanOutbound() : ProtocolOutbound(QString::fromLatin1(typeName), QString()) {}

    std::optional<QString> server;
    std::optional<qint64> serverPort;
    std::optional<QString> password;
    std::optional<QString> security;
    std::optional<Network> network;
    std::optional<OutboundTLS> tls;
    ClonePtr<SingBoxV2rayTransport> transport;

    [[nodiscard]] Json toJson() const override { return json(true); }
    [[nodiscard]] Json documentJson() const override { return json(false); }
    [[nodiscard]] std::unique_ptr<SingBoxOutbound> clone() const override {
        return std::make_unique<TrojanOutbound>(*this);
    }
    static TrojanOutbound fromJson(const Json& object);
    // From {"rawUrl": a "trojan://" link}. Raises FormatError "Invalid TROJAN URL" for another link,
    // or the URL parser's format error for a malformed one.
    static TrojanOutbound parseFromUrlComponents(const UrlComponents& components);
    // The configuration of a link, named by its fragment ("TROJAN Config" without one).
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
