#include "ShareLinkQuery.h"

#include <QUrl>

void ShareLinkQuery::add(const char* key, const QString& value) {
    m_text += m_text.isEmpty() ? QLatin1Char('?') : QLatin1Char('&');
    m_text += QLatin1String(key);
    m_text += QLatin1Char('=');
    m_text += ShareLinkText::encoded(value, "/,:");
}

void ShareLinkQuery::addIfSet(const char* key, const std::optional<QString>& value) {
    if (value && !value->isEmpty())
        add(key, *value);
}

namespace ShareLinkText {

QString encoded(const QString& text, const QByteArray& keep) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text, keep));
}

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

} // namespace ShareLinkText

namespace ShareLinkTls {

void addTo(ShareLinkQuery& query, const OutboundTLS& tls) {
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

QString securityOf(const std::optional<QString>& security, const std::optional<OutboundTLS>& tls) {
    const QString lower = security.value_or(QString()).toLower();
    if (lower == QLatin1String("tls") || lower == QLatin1String("reality"))
        return *security;
    if (tls && tls->enabled.value_or(true))
        return tls->reality ? QStringLiteral("reality") : QStringLiteral("tls");
    return {};
}

} // namespace ShareLinkTls
