#pragma once

#include "dto/EConfigType.h"
#include "singbox/models/outbound/OutboundFields.h"
#include "singbox/models/outbound/SingBoxOutbound.h"
#include "singbox/models/shared/EditorFields.h"

#include <QStringList>

class Configuration;

// An outbound to a server of one protocol, as the user adds it: read from a share link, shown and
// changed in the configuration editor, written back as a share link. Each protocol is one subclass,
// registered with one line in OutboundRegistry.
class ProtocolOutbound : public SingBoxOutbound {
public:
    [[nodiscard]] const ProtocolOutbound* asProtocol() const override { return this; }

    // The server's address, as the import question names the link.
    [[nodiscard]] virtual QString serverAddress() const = 0;

    // The share link with the given display name. Raises FormatError for a value no link can carry.
    [[nodiscard]] virtual QString shareLink(const QString& name) const = 0;

    // Fills the editor's fields of this protocol (the form starts with every field empty).
    virtual void writeFields(EditorFields& fields) const = 0;
    // The outbound the editor's fields describe, made in place of this one: a protocol may keep
    // what the form does not show (VMess keeps its TLS state).
    [[nodiscard]] virtual std::unique_ptr<ProtocolOutbound> withFields(const EditorFields& fields) const = 0;
    // The fields the editor shows for this protocol.
    [[nodiscard]] virtual QStringList editorFields() const = 0;
    // The choices of each choice field the editor shows ("flow", "transport", "security", "fingerprint").
    [[nodiscard]] virtual QVariantMap editorChoices() const = 0;
    // The rows of the transport the fields name.
    [[nodiscard]] virtual QStringList transportRows(const EditorFields& fields) const;

protected:
    using SingBoxOutbound::SingBoxOutbound;
    ProtocolOutbound(const ProtocolOutbound&) = default;
    ProtocolOutbound& operator=(const ProtocolOutbound&) = default;
};

// One kind of outbound the stored records and the document hold.
struct OutboundKind {
    QString type;
    std::function<std::unique_ptr<SingBoxOutbound>(const Json&)> fromJson;
    // For a protocol the user adds: its configuration type, its link scheme (such as "vless://") and
    // the configuration a link of it gives (the link's errors pass to the caller).
    std::optional<EConfigType> configType;
    QString scheme;
    std::function<Configuration(const QString& link)> fromLink;
};

// The kind of a protocol outbound class T: T::typeName, T::configKind, T::scheme, T::fromJson and
// T::fromLink.
template <typename T> OutboundKind protocolKind() {
    OutboundKind kind;
    kind.type = QString::fromLatin1(T::typeName);
    kind.fromJson = [](const Json& json) { return std::make_unique<T>(T::fromJson(json)); };
    kind.configType = T::configKind;
    kind.scheme = QString::fromLatin1(T::scheme);
    kind.fromLink = &T::fromLink;
    return kind;
}

// The outbounds the program reads; share-link schemes are tried in the order of registration.
namespace OutboundRegistry {

void add(OutboundKind kind);
[[nodiscard]] const OutboundKind* find(const QString& type);
// The protocol whose scheme (case-sensitive) the line starts with; none for other lines.
[[nodiscard]] const OutboundKind* forLink(const QString& line);

} // namespace OutboundRegistry

// What the protocols' editor forms share.
namespace EditorForm {

// "address" and "port".
void putServer(EditorFields& fields, const std::optional<QString>& server, const std::optional<qint64>& port);
// "transport" and the transport's own rows.
void putTransport(EditorFields& fields, const SingBoxV2rayTransport* transport);
// "allowInsecure", "sni", "alpn", "fingerprint", "publicKey" and "shortId". Without a TLS block the
// certificate check shows on (allow insecure off): showing it off would invite saving a
// configuration that skips the check.
void putTls(EditorFields& fields, const std::optional<OutboundTLS>& tls);
// The transport "transport" names, with its rows; none for "" or an unknown kind.
[[nodiscard]] std::unique_ptr<SingBoxV2rayTransport> transport(const EditorFields& fields);
// The TLS block of "sni", "allowInsecure", "alpn" and "fingerprint".
[[nodiscard]] OutboundTLS tlsBlock(const EditorFields& fields);
// For "security" "tls" or "reality" (any letter case): the enabled TLS block with its REALITY part.
[[nodiscard]] std::optional<OutboundTLS> securedTls(const EditorFields& fields);
// "" and every registered transport.
[[nodiscard]] QStringList transportChoices();
// "", "tls" and "reality".
[[nodiscard]] QStringList tlsChoices();
[[nodiscard]] QStringList fingerprintChoices();

} // namespace EditorForm
