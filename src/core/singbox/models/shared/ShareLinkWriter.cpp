#include "ShareLinkWriter.h"

#include "singbox/models/outbound/ShadowSocksOutbound.h"
#include "singbox/models/outbound/TrojanOutbound.h"
#include "singbox/models/outbound/VlessOutbound.h"
#include "singbox/models/outbound/VmessOutbound.h"
#include "singbox/models/v2ray_transport/GRPCTransport.h"
#include "singbox/models/v2ray_transport/HTTPTransport.h"
#include "singbox/models/v2ray_transport/HTTPUpgradeTransport.h"
#include "singbox/models/v2ray_transport/WebSocketTransport.h"
#include "utils/Errors.h"

#include <QUrl>

namespace {

// Percent-encodes everything but the unreserved characters and those kept readable; "+" and " " are
// encoded, because the reader takes "+" in a query as a space.
QString encoded(const QString& text, const QByteArray& keep = QByteArray()) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text, keep));
}

// Query items in the order they were added.
class Query {
public:
    void add(const char* key, const QString& value) {
        m_text += m_text.isEmpty() ? QLatin1Char('?') : QLatin1Char('&');
        m_text += QLatin1String(key);
        m_text += QLatin1Char('=');
        m_text += encoded(value, "/,:");
    }
    void addIfSet(const char* key, const std::optional<QString>& value) {
        if (value && !value->isEmpty())
            add(key, *value);
    }
    [[nodiscard]] const QString& text() const { return m_text; }

private:
    QString m_text;
};

QString hostPart(const std::optional<QString>& server, const std::optional<qint64>& port) {
    const QString host = server.value_or(QString());
    QString text = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    if (port)
        text += QLatin1Char(':') + QString::number(*port);
    return text;
}

QString fragment(const QString& name) {
    return name.isEmpty() ? QString() : QLatin1Char('#') + encoded(name);
}

// The WebSocket upgrade's "Host" header, the only header a link carries.
std::optional<QString> hostHeader(const WebSocketTransport& ws) {
    for (const auto& [key, value] : ws.headers) {
        if (key.compare(QLatin1String("Host"), Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

void addTransport(Query& query, const SingBoxV2rayTransport* transport) {
    if (transport == nullptr)
        return;
    query.add("type", transport->type);
    if (const auto* http = dynamic_cast<const HTTPTransport*>(transport)) {
        query.addIfSet("path", http->path);
        query.addIfSet("method", http->method);
        if (!http->host.isEmpty())
            query.add("host", http->host.join(QLatin1Char(',')));
    } else if (const auto* ws = dynamic_cast<const WebSocketTransport*>(transport)) {
        query.addIfSet("path", ws->path);
        query.addIfSet("host", hostHeader(*ws));
    } else if (const auto* grpc = dynamic_cast<const GRPCTransport*>(transport)) {
        query.addIfSet("serviceName", grpc->serviceName);
    } else if (const auto* upgrade = dynamic_cast<const HTTPUpgradeTransport*>(transport)) {
        query.addIfSet("host", upgrade->host);
        query.addIfSet("path", upgrade->path);
    }
}

// The TLS parameters of a VLESS or Trojan link.
void addTls(Query& query, const OutboundTLS& tls) {
    query.addIfSet("sni", tls.serverName);
    if (tls.alpn && !tls.alpn->isEmpty())
        query.add("alpn", tls.alpn->join(QLatin1Char(',')));
    if (tls.utls && tls.utls->fingerprint)
        query.addIfSet("fp", tls.utls->fingerprint);
    if (tls.reality) {
        query.addIfSet("pbk", tls.reality->publicKey);
        query.addIfSet("sid", tls.reality->shortId);
    }
    if (tls.insecure)
        query.add("allowInsecure", QStringLiteral("1"));
}

// The security a VLESS or Trojan link names: the stored one when it is TLS or REALITY, otherwise the
// kind of an enabled TLS block; empty without TLS.
QString securityOf(const std::optional<QString>& security, const std::optional<OutboundTLS>& tls) {
    const QString lower = security.value_or(QString()).toLower();
    if (lower == QLatin1String("tls") || lower == QLatin1String("reality"))
        return *security;
    if (tls && tls->enabled.value_or(true))
        return tls->reality ? QStringLiteral("reality") : QStringLiteral("tls");
    return {};
}

QString vless(const VlessOutbound& outbound, const QString& name) {
    Query query;
    const QString security = securityOf(outbound.security, outbound.tls);
    if (!security.isEmpty())
        query.add("security", security);
    query.addIfSet("flow", outbound.flow);
    query.addIfSet("packet_encoding", outbound.packetEncoding);
    addTransport(query, outbound.transport.get());
    if (!security.isEmpty() && outbound.tls)
        addTls(query, *outbound.tls);
    return QStringLiteral("vless://") + encoded(outbound.uuid.value_or(QString())) + QLatin1Char('@') +
           hostPart(outbound.server, outbound.serverPort) + query.text() + fragment(name);
}

QString trojan(const TrojanOutbound& outbound, const QString& name) {
    Query query;
    QString security = securityOf(outbound.security, outbound.tls);
    // A Trojan link without "security" means TLS: no TLS has to be said.
    query.add("security", security.isEmpty() ? outbound.security.value_or(QStringLiteral("none")) : security);
    addTransport(query, outbound.transport.get());
    if (!security.isEmpty() && outbound.tls)
        addTls(query, *outbound.tls);
    return QStringLiteral("trojan://") + encoded(outbound.password.value_or(QString())) + QLatin1Char('@') +
           hostPart(outbound.server, outbound.serverPort) + query.text() + fragment(name);
}

QString shadowsocks(const ShadowSocksOutbound& outbound, const QString& name) {
    const QString method = outbound.method.value_or(QString());
    const QString password = outbound.password.value_or(QString());
    Query query;
    if (outbound.network)
        query.add("type", NetworkText::toString(*outbound.network));
    // The 2022 methods are written in the plain form that their servers hand out: the key percent-encoded.
    if (ShadowSocksOutbound::isShadowsocks2022Method(method))
        return QStringLiteral("ss://") + method + QLatin1Char(':') + encoded(password) + QLatin1Char('@') +
               hostPart(outbound.server, outbound.serverPort) + query.text() + fragment(name);
    if (method.contains(QLatin1Char(':')) || password.contains(QLatin1Char(':')))
        throw FormatError(QStringLiteral("A Shadowsocks method or password with \":\" cannot be written as a link"));
    const QByteArray userInfo =
        (method + QLatin1Char(':') + password).toUtf8().toBase64(QByteArray::Base64UrlEncoding);
    return QStringLiteral("ss://") + QString::fromLatin1(userInfo) + QLatin1Char('@') +
           hostPart(outbound.server, outbound.serverPort) + query.text() + fragment(name);
}

void putText(Json& json, const char* key, const QString& value) {
    json[key] = value.toStdString();
}

QString vmess(const VmessOutbound& outbound, const QString& name) {
    Json json = Json::object();
    putText(json, "v", QStringLiteral("2"));
    putText(json, "ps", name);
    putText(json, "add", outbound.server.value_or(QString()));
    json["port"] = outbound.serverPort.value_or(0);
    putText(json, "id", outbound.uuid.value_or(QString()));
    json["aid"] = outbound.alterId.value_or(0);
    putText(json, "scy", outbound.security.value_or(QStringLiteral("auto")));
    const SingBoxV2rayTransport* transport = outbound.transport.get();
    // "net" names the transport, "tcp" for none; "udp" is the one network a link can ask for.
    if (outbound.network == Network::udp)
        putText(json, "net", QStringLiteral("udp"));
    else
        putText(json, "net", transport != nullptr ? transport->type : QStringLiteral("tcp"));
    if (transport != nullptr)
        putText(json, "type", transport->type);
    if (const auto* ws = dynamic_cast<const WebSocketTransport*>(transport)) {
        putText(json, "path", ws->path);
        if (const std::optional<QString> host = hostHeader(*ws))
            putText(json, "host", *host);
    } else if (const auto* grpc = dynamic_cast<const GRPCTransport*>(transport)) {
        putText(json, "serviceName", grpc->serviceName);
    } else if (const auto* upgrade = dynamic_cast<const HTTPUpgradeTransport*>(transport)) {
        putText(json, "path", upgrade->path);
        putText(json, "host", upgrade->host);
    }
    if (const std::optional<OutboundTLS>& tls = outbound.tls; tls && tls->enabled.value_or(true)) {
        putText(json, "tls", QStringLiteral("tls"));
        if (tls->serverName)
            putText(json, "sni", *tls->serverName);
        if (tls->alpn && !tls->alpn->isEmpty())
            putText(json, "alpn", tls->alpn->join(QLatin1Char(',')));
        if (tls->utls && tls->utls->fingerprint)
            putText(json, "fp", *tls->utls->fingerprint);
        if (tls->insecure)
            json["allowInsecure"] = true;
    } else {
        putText(json, "tls", QString());
    }
    return QStringLiteral("vmess://") + QString::fromLatin1(QByteArray::fromStdString(json.dump()).toBase64());
}

} // namespace

namespace ShareLinkWriter {

QString link(const Configuration& configuration) {
    const SingBoxOutbound* outbound = configuration.singBoxOutbound.get();
    const QString& name = configuration.remarks;
    if (const auto* vlessOutbound = dynamic_cast<const VlessOutbound*>(outbound))
        return vless(*vlessOutbound, name);
    if (const auto* vmessOutbound = dynamic_cast<const VmessOutbound*>(outbound))
        return vmess(*vmessOutbound, name);
    if (const auto* trojanOutbound = dynamic_cast<const TrojanOutbound*>(outbound))
        return trojan(*trojanOutbound, name);
    if (const auto* ssOutbound = dynamic_cast<const ShadowSocksOutbound*>(outbound))
        return shadowsocks(*ssOutbound, name);
    throw FormatError(QStringLiteral("Only VLESS, VMess, Trojan and Shadowsocks configurations have a share link"));
}

} // namespace ShareLinkWriter
