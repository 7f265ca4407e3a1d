#include "ShareLinkUrl.h"

#include "utils/Errors.h"

#include <QUrl>
#include <array>

namespace {

// "+" as space, then percent escapes as UTF-8.
QString formDecode(QStringView text) {
    if (!text.contains(QLatin1Char('%')) && !text.contains(QLatin1Char('+')))
        return text.toString();
    QString plus = text.toString();
    plus.replace(QLatin1Char('+'), QLatin1Char(' '));
    return QUrl::fromPercentEncoding(plus.toUtf8());
}

UrlComponents parseQuery(QStringView query) {
    UrlComponents map;
    if (query.isEmpty())
        return map;
    for (const QStringView item : query.split(QLatin1Char('&'))) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        if (eq < 0)
            map.insert(formDecode(item), QString());
        else
            map.insert(formDecode(item.left(eq)), formDecode(item.mid(eq + 1)));
    }
    return map;
}

bool isHexDigit(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

QString reason(const QUrl& url) {
    QString text = url.errorString();
    const qsizetype cut = text.indexOf(QLatin1String("; source was"));
    if (cut >= 0)
        text.truncate(cut);
    return text;
}

} // namespace

QString ShareLinkUrl::escapeLoose(const QString& link) {
    qsizetype from = link.indexOf(QLatin1Char('?'));
    const qsizetype hash = link.indexOf(QLatin1Char('#'));
    if (from < 0 || (hash >= 0 && hash < from))
        from = hash;
    if (from < 0)
        return link;
    QString text = link.left(from);
    text.reserve(link.size() + 16);
    for (qsizetype i = from; i < link.size(); ++i) {
        const QChar c = link[i];
        if (c == QLatin1Char(' '))
            text += QLatin1String("%20");
        else if (c == QLatin1Char('|'))
            text += QLatin1String("%7C");
        else if (c == QLatin1Char('{'))
            text += QLatin1String("%7B");
        else if (c == QLatin1Char('}'))
            text += QLatin1String("%7D");
        else if (c == QLatin1Char('%') && !(i + 2 < link.size() && isHexDigit(link[i + 1]) && isHexDigit(link[i + 2])))
            text += QLatin1String("%25");
        else
            text += c;
    }
    return text;
}

ShareLinkUrl ShareLinkUrl::parse(const QString& rawLink) {
    const QString link = escapeLoose(rawLink);
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid())
        throw FormatError(QStringLiteral("Invalid URL: ") + reason(url));
    ShareLinkUrl parts;
    parts.host = url.host(QUrl::EncodeUnicode); // DNS and TLS need the ASCII form of a name
    parts.port = url.port(-1);

    QStringView rest(link);
    const qsizetype hash = rest.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        parts.fragment = rest.mid(hash + 1).toString();
        rest = rest.left(hash);
    }
    const qsizetype question = rest.indexOf(QLatin1Char('?'));
    if (question >= 0) {
        parts.query = parseQuery(rest.mid(question + 1));
        rest = rest.left(question);
    }
    const qsizetype start = rest.indexOf(QLatin1String("//"));
    if (start >= 0) {
        QStringView authority = rest.mid(start + 2);
        const qsizetype slash = authority.indexOf(QLatin1Char('/'));
        if (slash >= 0)
            authority = authority.left(slash);
        const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
        if (at >= 0)
            parts.userInfo = authority.left(at).toString();
    }
    return parts;
}

QString ShareLinkUrl::displayName() const {
    return QUrl::fromPercentEncoding(fragment.toUtf8());
}

QString ShareLinkUrl::linkName(const QString& link, const QString& fallback) {
    const qsizetype hash = link.indexOf(QLatin1Char('#'));
    QString name;
    if (hash >= 0)
        name = ShareLinkUrl{.fragment = escapeLoose(link.mid(hash)).mid(1)}.displayName();
    return name.isEmpty() ? fallback : name;
}

namespace ShareLinkTls {

std::optional<QString> fingerprint(const QString& value) {
    static const std::array<QLatin1String, 10> known = {
        QLatin1String("chrome"), QLatin1String("firefox"),   QLatin1String("edge"), QLatin1String("safari"),
        QLatin1String("360"),    QLatin1String("qq"),        QLatin1String("ios"),  QLatin1String("android"),
        QLatin1String("random"), QLatin1String("randomized")};
    for (const QLatin1String& name : known) {
        if (value.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

std::optional<QStringList> alpn(const UrlComponents& query) {
    const QString value = query.value(QStringLiteral("alpn"));
    if (value.isEmpty())
        return std::nullopt;
    return value.split(QLatin1Char(','));
}

bool insecure(const UrlComponents& query) {
    for (const QString& key : {QStringLiteral("allowInsecure"), QStringLiteral("insecure")}) {
        const auto it = query.constFind(key);
        if (it != query.cend() && (*it == QLatin1String("1") || *it == QLatin1String("true")))
            return true;
    }
    return false;
}

OutboundTLS block(const UrlComponents& query, const QString& lowerSecurity) {
    OutboundTLS tls;
    tls.enabled = true;
    tls.serverName = query.value(QStringLiteral("sni"));
    tls.insecure = insecure(query);
    tls.alpn = alpn(query);
    if (const auto it = query.constFind(QStringLiteral("fp")); it != query.cend()) {
        if (std::optional<QString> accepted = fingerprint(*it))
            tls.utls = UTLSSettings{true, std::move(accepted)};
    }
    if (lowerSecurity == QLatin1String("reality"))
        tls.reality = RealitySettings{true, query.value(QStringLiteral("pbk")), query.value(QStringLiteral("sid"))};
    return tls;
}

} // namespace ShareLinkTls
