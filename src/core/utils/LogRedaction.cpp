#include "LogRedaction.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace {

const QString hidden = QStringLiteral("***");

bool isSecretName(const QString& name) {
    static const QRegularExpression secret(
        QStringLiteral("^(token|password|pass|pwd|key|secret|auth|authorization|uuid|id|sid|pbk|psk|sub|access)$"),
        QRegularExpression::CaseInsensitiveOption);
    return secret.match(name).hasMatch();
}

// A path segment that looks like an access token rather than a word.
bool looksLikeToken(const QString& segment) {
    static const QRegularExpression token(QStringLiteral("^[A-Za-z0-9_\\-=]{12,}$"));
    return token.match(segment).hasMatch() && segment.contains(QRegularExpression(QStringLiteral("[0-9]")));
}

} // namespace

namespace LogRedaction {

QString redactLink(const QString& text) {
    const qsizetype schemeEnd = text.indexOf(QStringLiteral("://"));
    if (schemeEnd <= 0)
        return text;
    const QString scheme = text.left(schemeEnd).toLower();
    if (scheme == QLatin1String("vmess")) // the whole link is an encoded document with the credentials
        return text.left(schemeEnd) + QStringLiteral("://") + hidden;
    static const QString importPrefix = QStringLiteral("kelmora://import/");
    if (text.startsWith(importPrefix))
        return importPrefix + redactLink(text.mid(importPrefix.size()));

    QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid()) {
        // Not an address Qt can take apart: at least the part before "@" goes.
        static const QRegularExpression userInfo(QStringLiteral("^([^:]+://)[^@/?#]*@"));
        QString shown = text;
        return shown.replace(userInfo, QStringLiteral("\\1***@"));
    }
    if (!url.userInfo().isEmpty())
        url.setUserInfo(hidden);
    if (url.hasQuery()) {
        QUrlQuery query(url);
        auto items = query.queryItems(QUrl::FullyEncoded);
        for (auto& [name, value] : items) {
            if (isSecretName(name))
                value = hidden;
        }
        query.setQueryItems(items);
        url.setQuery(query);
    }
    QStringList segments = url.path(QUrl::FullyEncoded).split(QLatin1Char('/'));
    for (QString& segment : segments) {
        if (looksLikeToken(segment))
            segment = hidden;
    }
    url.setPath(segments.join(QLatin1Char('/')), QUrl::TolerantMode);
    return url.toString(QUrl::FullyEncoded).replace(QStringLiteral("%2A%2A%2A"), hidden);
}

QString redactText(const QString& text) {
    static const QRegularExpression link(QStringLiteral("[A-Za-z][A-Za-z0-9+.\\-]*://[^\\s\"'<>]+"));
    QString result;
    qsizetype last = 0;
    auto it = link.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        result += text.mid(last, match.capturedStart() - last);
        result += redactLink(match.captured());
        last = match.capturedEnd();
    }
    result += text.mid(last);
    return result;
}

} // namespace LogRedaction
