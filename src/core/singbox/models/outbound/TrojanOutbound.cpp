#include "TrojanOutbound.h"

#include "dto/Configuration.h"
#include "singbox/models/shared/ShareLinkQuery.h"
#include "singbox/models/shared/ShareLinkUrl.h"
#include "singbox/models/v2ray_transport/ShareLinkTransport.h"
#include "utils/Errors.h"

#include <QUrl>

using namespace OutboundFields;
using namespace JsonFields;

Json TrojanOutbound::json(bool withSecurity) const {
    Json json = headJson();
    putText(json, "server", server);
    putInteger(json, "server_port", serverPort);
    putText(json, "password", password);
    if (withSecurity)
        putText(json, "security", security);
    putNetwork(json, network);
    putTls(json, tls);
    putTransport(json, transport);
    return json;
}

TrojanOutbound TrojanOutbound::fromJson(const Json& value) {
    const Json& json = object(value);
    TrojanOutbound outbound;
    outbound.readHead(json);
    outbound.server = optionalText(json, "server");
    outbound.serverPort = optionalInteger(json, "server_port");
    outbound.password = optionalText(json, "password");
    outbound.security = optionalText(json, "security");
    outbound.network = readNetwork(json);
    outbound.tls = readTls(json);
    outbound.transport = readTransport(json);
    return outbound;
}

namespace {

TrojanOutbound fromUrl(const ShareLinkUrl& url) {
    const UrlComponents& query = url.query;
    TrojanOutbound outbound;
    outbound.tag = QStringLiteral("main");
    // The password is percent-decoded like any user-info; an encoded ":" belongs to it.
    outbound.password = QUrl::fromPercentEncoding(url.userInfo.section(QLatin1Char(':'), 0, 0).toUtf8());
    outbound.server = url.host;
    outbound.serverPort = url.port >= 0 ? url.port : 443;
    // Trojan runs over TLS, and links in the protocol's original form carry no "security" at all:
    // only an explicit value (such as "none") turns TLS off.
    const auto security = query.constFind(QStringLiteral("security"));
    outbound.security = security != query.cend() ? security->toLower() : QStringLiteral("tls");
    outbound.transport = ShareLinkTransport::fromQuery(query, query.value(QStringLiteral("type")).toLower());
    if (outbound.security == QLatin1String("tls") || outbound.security == QLatin1String("reality"))
        outbound.tls = ShareLinkTls::block(query, *outbound.security);
    return outbound;
}

void checkScheme(const QString& link) {
    if (!link.startsWith(QLatin1String("trojan://")))
        throw FormatError(QStringLiteral("Invalid TROJAN URL"));
}

} // namespace

TrojanOutbound TrojanOutbound::parseFromUrlComponents(const UrlComponents& components) {
    const QString link = components.value(QStringLiteral("rawUrl"));
    checkScheme(link);
    return fromUrl(ShareLinkUrl::parse(link));
}

Configuration TrojanOutbound::fromLink(const QString& link) {
    checkScheme(link);
    const ShareLinkUrl url = ShareLinkUrl::parse(link);
    auto outbound = std::make_unique<TrojanOutbound>(fromUrl(url));
    QString name = url.displayName();
    if (name.isEmpty())
        name = QStringLiteral("TROJAN Config");
    return Configuration(configKind, std::move(name), std::move(outbound));
}

QString TrojanOutbound::shareLink(const QString& name) const {
    ShareLinkQuery query;
    const QString kind = ShareLinkTls::securityOf(security, tls);
    // A Trojan link without "security" means TLS: no TLS has to be said.
    query.add("security", kind.isEmpty() ? security.value_or(QStringLiteral("none")) : kind);
    if (transport) {
        query.add("type", transport->type);
        transport->writeQuery(query);
    }
    if (!kind.isEmpty() && tls)
        ShareLinkTls::addTo(query, *tls);
    return QLatin1String(scheme) + ShareLinkText::encoded(password.value_or(QString())) + QLatin1Char('@') +
           ShareLinkText::hostPart(server, serverPort) + query.text() + ShareLinkText::fragment(name);
}

void TrojanOutbound::writeFields(EditorFields& fields) const {
    EditorForm::putServer(fields, server, serverPort);
    EditorForm::set(fields, "password", password.value_or(QString()));
    EditorForm::set(fields, "security", security.value_or(QString()));
    EditorForm::putTransport(fields, transport.get());
    EditorForm::putTls(fields, tls);
}

std::unique_ptr<ProtocolOutbound> TrojanOutbound::withFields(const EditorFields& fields) const {
    auto outbound = std::make_unique<TrojanOutbound>();
    outbound->tag = QStringLiteral("main");
    outbound->server = EditorForm::text(fields, "address");
    outbound->serverPort = EditorForm::port(fields);
    outbound->password = EditorForm::text(fields, "password");
    outbound->security = EditorForm::text(fields, "security");
    outbound->transport = EditorForm::transport(fields);
    outbound->tls = EditorForm::securedTls(fields);
    return outbound;
}

QStringList TrojanOutbound::editorFields() const {
    return {"name", "address",     "port", "password",  "transport", "security",
            "sni",  "fingerprint", "alpn", "publicKey", "shortId",   "allowInsecure"};
}

QVariantMap TrojanOutbound::editorChoices() const {
    return {{QStringLiteral("transport"), EditorForm::transportChoices()},
            {QStringLiteral("security"), EditorForm::tlsChoices()},
            {QStringLiteral("fingerprint"), EditorForm::fingerprintChoices()}};
}
