#pragma once

#include "singbox/models/outbound/ProtocolOutbound.h"

// A protocol the program does not ship, defined only here: a SOCKS5 server with a user name and
// password, "socks://user:password@host:port#name". It shows that a protocol is one class and one
// registration line (OutboundRegistry::add(protocolKind<SocksOutbound>())).
class SocksOutbound : public ProtocolOutbound {
public:
    static constexpr const char* typeName = "socks";
    static constexpr const char* scheme = "socks://";
    static constexpr EConfigType configKind = EConfigType::SOCKS;

    SocksOutbound() : ProtocolOutbound(QString::fromLatin1(typeName), QString()) {}

    std::optional<QString> server;
    std::optional<qint64> serverPort;
    std::optional<QString> username;
    std::optional<QString> password;

    [[nodiscard]] Json toJson() const override;
    [[nodiscard]] std::unique_ptr<SingBoxOutbound> clone() const override {
        return std::make_unique<SocksOutbound>(*this);
    }
    static SocksOutbound fromJson(const Json& object);
    static Configuration fromLink(const QString& link);

    [[nodiscard]] QString serverAddress() const override { return server.value_or(QString()); }
    [[nodiscard]] QString shareLink(const QString& name) const override;
    void writeFields(EditorFields& fields) const override;
    [[nodiscard]] std::unique_ptr<ProtocolOutbound> withFields(const EditorFields& fields) const override;
    [[nodiscard]] QStringList editorFields() const override { return {"name", "address", "port", "uuid", "password"}; }
    [[nodiscard]] QVariantMap editorChoices() const override { return {}; }
};
