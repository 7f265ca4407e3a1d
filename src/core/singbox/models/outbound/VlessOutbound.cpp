#include "VlessOutbound.h"

#include "dto/Configuration.h"
#include "singbox/models/shared/ShareLinkQuery.h"
#include "singbox/models/shared/ShareLinkUrl.h"
#include "singbox/models/v2ray_transport/ShareLinkTransport.h"
#include "utils/Errors.h"

using namespace OutboundFields;
using namespace JsonFields;

Json VlessOutbound::json(bool withSecurity) const {
    Json json = headJson();
    putText(json, "server", server);
    putInteger(json, "server_port", serverPort);
    putText(json, "uuid", uuid);
    putText(json, "flow", flow);
    if (withSecurity)
        putText(json, "security", security);
    putNetwork(json, network);
    putTls(json, tls);
    putText(json, "packet_encoding", packetEncoding);
    putTransport(json, transport);
    return json;
}

VlessOutbound VlessOutbound::fromJson(const Json& value) {
    const Json& json = object(value);
    VlessOutbound outbound;
    outbound.readHead(json);
    outbound.server = optionalText(json, "server");
    outbound.serverPort = optionalInteger(json, "server_port");
    outbound.uuid = optionalText(json, "uuid");
    outbound.flow = optionalText(json, "flow");
    outbound.security = optionalText(json, "security");
    outbound.network = readNetwork(json);
    outbound.tls = readTls(json);
    outbound.packetEncoding = optionalText(json, "packet_encoding");
    outbound.transport = readTransport(json);
    return outbound;
}

namespace {

VlessOutbound fromUrl(const ShareLinkUrl& url) {
    const UrlComponents& query = url.query;
    VlessOutbound outbound;
    outbound.tag = QStringLiteral("main");
    outbound.uuid = url.userInfo.section(QLatin1Char(':'), 0, 0);
    outbound.server = url.host;
    outbound.serverPort = url.port >= 0 ? url.port : 443;
    if (const QString flow = query.value(QStringLiteral("flow")); flow == QLatin1String("xtls-rprx-vision"))
        outbound.flow = flow;
    const QString security = query.value(QStringLiteral("security"));
    const QString lowerSecurity = security.toLower();
    const bool secured = lowerSecurity == QLatin1String("tls") || lowerSecurity == QLatin1String("reality");
    if (secured)
        outbound.security = security;
    const QString packetEncoding = query.value(QStringLiteral("packet_encoding"));
    if (packetEncoding == QLatin1String("xudp") || packetEncoding == QLatin1String("packetaddr"))
        outbound.packetEncoding = packetEncoding;
    outbound.transport = ShareLinkTransport::fromQuery(query, query.value(QStringLiteral("type")));
    if (secured)
        outbound.tls = ShareLinkTls::block(query, lowerSecurity);
    return outbound;
}

void checkScheme(const QString& link) {
    if (!link.startsWith(QLatin1String("vless://")))
        throw FormatError(QStringLiteral("Invalid VLESS URL"));
}

} // namespace

VlessOutbound VlessOutbound::parseFromUrlComponents(const UrlComponents& components) {
    const QString link = components.value(QStringLiteral("rawUrl"));
    checkScheme(link);
    return fromUrl(ShareLinkUrl::parse(link));
}

Configuration VlessOutbound::fromLink(const QString& link) {
    checkScheme(link);
    const ShareLinkUrl url = ShareLinkUrl::parse(link);
    auto outbound = std::make_unique<VlessOutbound>(fromUrl(url));
    QString name = url.displayName();
    if (name.isEmpty())
        name = QStringLiteral("VLESS Config");
    return Configuration(configKind, std::move(name), std::move(outbound));
}

QString VlessOutbound::shareLink(const QString& name) const {
    ShareLinkQuery query;
    const QString kind = ShareLinkTls::securityOf(security, tls);
    if (!kind.isEmpty())
        query.add("security", kind);
    query.addIfSet("flow", flow);
    query.addIfSet("packet_encoding", packetEncoding);
    if (transport) {
        query.add("type", transport->type);
        transport->writeQuery(query);
    }
    if (!kind.isEmpty() && tls)
        ShareLinkTls::addTo(query, *tls);
    return QLatin1String(scheme) + ShareLinkText::encoded(uuid.value_or(QString())) + QLatin1Char('@') +
           ShareLinkText::hostPart(server, serverPort) + query.text() + ShareLinkText::fragment(name);
}

void VlessOutbound::writeFields(EditorFields& fields) const {
    EditorForm::putServer(fields, server, serverPort);
    EditorForm::set(fields, "uuid", uuid.value_or(QString()));
    EditorForm::set(fields, "flow", flow.value_or(QString()));
    EditorForm::set(fields, "security", security.value_or(QString()));
    EditorForm::putTransport(fields, transport.get());
    EditorForm::putTls(fields, tls);
}

std::unique_ptr<ProtocolOutbound> VlessOutbound::withFields(const EditorFields& fields) const {
    auto outbound = std::make_unique<VlessOutbound>();
    outbound->tag = QStringLiteral("main");
    outbound->server = EditorForm::text(fields, "address");
    outbound->serverPort = EditorForm::port(fields);
    outbound->uuid = EditorForm::text(fields, "uuid");
    outbound->flow = EditorForm::text(fields, "flow");
    outbound->security = EditorForm::text(fields, "security");
    outbound->transport = EditorForm::transport(fields);
    outbound->tls = EditorForm::securedTls(fields);
    return outbound;
}

QStringList VlessOutbound::editorFields() const {
    return {"name", "address",     "port", "uuid",      "flow",    "transport",    "security",
            "sni",  "fingerprint", "alpn", "publicKey", "shortId", "allowInsecure"};
}

QVariantMap VlessOutbound::editorChoices() const {
    return {{QStringLiteral("flow"), QStringList{QString(), QStringLiteral("xtls-rprx-vision")}},
            {QStringLiteral("transport"), EditorForm::transportChoices()},
            {QStringLiteral("security"), EditorForm::tlsChoices()},
            {QStringLiteral("fingerprint"), EditorForm::fingerprintChoices()}};
}
