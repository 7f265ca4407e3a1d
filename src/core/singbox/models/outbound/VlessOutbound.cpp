#include "VlessOutbound.h"

#include "singbox/models/shared/ShareLinkUrl.h"
#include "singbox/models/v2ray_transport/ShareLinkTransport.h"
#include "utils/Errors.h"

using namespace OutboundFields;
using namespace JsonFields;

Json VlessOutbound::toJson() const {
    Json json = headJson();
    putText(json, "server", server);
    putInteger(json, "server_port", serverPort);
    putText(json, "uuid", uuid);
    putText(json, "flow", flow);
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

VlessOutbound VlessOutbound::parseFromUrlComponents(const UrlComponents& components) {
    const QString link = components.value(QStringLiteral("rawUrl"));
    if (!link.startsWith(QLatin1String("vless://")))
        throw FormatError(QStringLiteral("Invalid VLESS URL"));
    const ShareLinkUrl url = ShareLinkUrl::parse(link);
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
