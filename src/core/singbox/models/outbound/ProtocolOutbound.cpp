#include "ProtocolOutbound.h"

#include "dto/Configuration.h"
#include "singbox/models/outbound/SelectorOutbound.h"
#include "singbox/models/outbound/ShadowSocksOutbound.h"
#include "singbox/models/outbound/TrojanOutbound.h"
#include "singbox/models/outbound/VlessOutbound.h"
#include "singbox/models/outbound/VmessOutbound.h"

#include <nlohmann/json.hpp>

QStringList ProtocolOutbound::transportRows(const EditorFields& fields) const {
    if (const TransportKind* kind = TransportRegistry::find(EditorForm::text(fields, "transport")))
        return kind->editorRows;
    return {};
}

namespace OutboundRegistry {

namespace {

OutboundKind selectorKind() {
    OutboundKind kind;
    kind.type = QStringLiteral("selector");
    kind.fromJson = [](const Json& json) {
        return std::make_unique<SelectorOutbound>(SelectorOutbound::fromJson(json));
    };
    return kind;
}

std::vector<OutboundKind>& registered() {
    static std::vector<OutboundKind> list = {
        selectorKind(),
        protocolKind<VlessOutbound>(),
        protocolKind<VmessOutbound>(),
        protocolKind<ShadowSocksOutbound>(),
        protocolKind<TrojanOutbound>(),
    };
    return list;
}

} // namespace

void add(OutboundKind kind) {
    registered().push_back(std::move(kind));
}

const OutboundKind* find(const QString& type) {
    for (const OutboundKind& kind : registered()) {
        if (kind.type == type)
            return &kind;
    }
    return nullptr;
}

const OutboundKind* forLink(const QString& line) {
    for (const OutboundKind& kind : registered()) {
        if (kind.fromLink && line.startsWith(kind.scheme))
            return &kind;
    }
    return nullptr;
}

} // namespace OutboundRegistry

namespace EditorForm {

void putServer(EditorFields& fields, const std::optional<QString>& server, const std::optional<qint64>& port) {
    set(fields, "address", server.value_or(QString()));
    set(fields, "port", portText(port));
}

void putTransport(EditorFields& fields, const SingBoxV2rayTransport* transport) {
    if (transport == nullptr)
        return;
    set(fields, "transport", transport->type);
    transport->writeFields(fields);
}

void putTls(EditorFields& fields, const std::optional<OutboundTLS>& tls) {
    if (!tls)
        return;
    set(fields, "allowInsecure", tls->insecure);
    set(fields, "sni", tls->serverName.value_or(QString()));
    set(fields, "alpn", tls->alpn ? tls->alpn->join(QLatin1Char(',')) : QString());
    if (tls->utls)
        set(fields, "fingerprint", tls->utls->fingerprint.value_or(QString()));
    if (tls->reality) {
        set(fields, "publicKey", tls->reality->publicKey.value_or(QString()));
        set(fields, "shortId", tls->reality->shortId.value_or(QString()));
    }
}

std::unique_ptr<SingBoxV2rayTransport> transport(const EditorFields& fields) {
    if (const TransportKind* kind = TransportRegistry::find(text(fields, "transport")))
        return kind->fromFields(fields);
    return nullptr;
}

OutboundTLS tlsBlock(const EditorFields& fields) {
    OutboundTLS tls;
    tls.serverName = text(fields, "sni");
    tls.insecure = flag(fields, "allowInsecure");
    if (const QString alpn = text(fields, "alpn"); !alpn.isEmpty())
        tls.alpn = alpn.split(QLatin1Char(','));
    if (const QString fingerprint = text(fields, "fingerprint"); !fingerprint.isEmpty())
        tls.utls = UTLSSettings{true, fingerprint};
    return tls;
}

std::optional<OutboundTLS> securedTls(const EditorFields& fields) {
    const QString kind = text(fields, "security").toLower();
    if (kind != QLatin1String("tls") && kind != QLatin1String("reality"))
        return std::nullopt;
    OutboundTLS tls = tlsBlock(fields);
    tls.enabled = true;
    RealitySettings reality;
    reality.publicKey = text(fields, "publicKey");
    reality.shortId = text(fields, "shortId");
    if (kind == QLatin1String("reality"))
        reality.enabled = true;
    tls.reality = reality;
    return tls;
}

QStringList transportChoices() {
    QStringList choices{QString()};
    for (const TransportKind& kind : TransportRegistry::kinds())
        choices << kind.type;
    return choices;
}

QStringList tlsChoices() {
    return {QString(), QStringLiteral("tls"), QStringLiteral("reality")};
}

QStringList fingerprintChoices() {
    return {"", "chrome", "firefox", "edge", "safari", "360", "qq", "ios", "android", "random", "randomized"};
}

} // namespace EditorForm
