#include "TrojanOutbound.h"

#include "singbox/models/shared/ShareLinkUrl.h"
#include "singbox/models/v2ray_transport/ShareLinkTransport.h"
#include "utils/Errors.h"

#include <QUrl>

using namespace OutboundFields;
using namespace JsonFields;

Json TrojanOutbound::toJson() const {
    Json json = headJson();
    putText(json, "server", server);
    putInteger(json, "server_port", serverPort);
    putText(json, "password", password);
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

TrojanOutbound TrojanOutbound::parseFromUrlComponents(const UrlComponents& components) {
    const QString link = components.value(QStringLiteral("rawUrl"));
    if (!link.startsWith(QLatin1String("trojan://")))
        throw FormatError(QStringLiteral("Invalid TROJAN URL"));
    const ShareLinkUrl url = ShareLinkUrl::parse(link);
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
