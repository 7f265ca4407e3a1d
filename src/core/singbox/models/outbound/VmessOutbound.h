#pragma once

#include "singbox/models/outbound/ProtocolOutbound.h"

// The inline document forms below need the whole JSON type.
#include <nlohmann/json.hpp>

// A VMess server. "security" holds the VMess cipher; the document leaves it out (the core then uses
// "auto").
class VmessOutbound : public ProtocolOutbound {
public:
    static constexpr const char* typeName = "vmess";
    static constexpr const char* scheme = "vmess://";
    static constexpr EConfigType configKind = EConfigType::VMESS;

    VmessOutbound() : ProtocolOutbound(QString::fromLatin1(typeName), QString()) {}

    std::optional<QString> server;
    std::optional<qint64> serverPort;
    std::optional<QString> uuid;
    std::optional<QString> security;
    std::optional<qint64> alterId;
    std::optional<Network> network;
    std::optional<OutboundTLS> tls;
    std::optional<QString> packetEncoding;
    ClonePtr<SingBoxV2rayTransport> transport;

    [[nodiscard]] Json toJson() const override { return json(true); }
    [[nodiscard]] Json documentJson() const override { return json(false); }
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
    // The configuration of a link, named by the payload's "ps" ("VMESS Config" without one).
    static Configuration fromLink(const QString& link);

    [[nodiscard]] QString serverAddress() const override { return server.value_or(QString()); }
    // "vmess://" and the base64 of the JSON object.
    [[nodiscard]] QString shareLink(const QString& name) const override;
    // The editor's "security" is the cipher.
    void writeFields(EditorFields& fields) const override;
    // The form has no TLS switch: the outbound keeps the TLS state it had.
    [[nodiscard]] std::unique_ptr<ProtocolOutbound> withFields(const EditorFields& fields) const override;
    [[nodiscard]] QStringList editorFields() const override;
    [[nodiscard]] QVariantMap editorChoices() const override;

private:
    [[nodiscard]] Json json(bool withSecurity) const;
};
