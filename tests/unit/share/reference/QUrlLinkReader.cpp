#include "QUrlLinkReader.h"

#include "singbox/models/shared/StrictDecoding.h"
#include "utils/Errors.h"

#include <QUrl>

#include <nlohmann/json.hpp>

namespace {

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

QString escapeLoose(const QString& link) {
    qsizetype from = link.indexOf(QLatin1Char('?'));
    const qsizetype hash = link.indexOf(QLatin1Char('#'));
    if (from < 0 || (hash >= 0 && hash < from))
        from = hash;
    if (from < 0)
        return link;
    QString text = link.left(from);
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

[[noreturn]] void failVmess(const QString& reason) {
    throw FormatError(QStringLiteral("Invalid VMESS URL: ") + reason);
}

} // namespace

namespace QUrlLinkReader {

ShareLinkUrl parse(const QString& rawLink) {
    const QString link = escapeLoose(rawLink);
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid())
        throw FormatError(QStringLiteral("Invalid URL: ") + reason(url));
    ShareLinkUrl parts;
    parts.host = url.host(QUrl::EncodeUnicode);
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

std::optional<QByteArray> base64(const QString& text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    QByteArray bytes(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        const bool known = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' ||
                           u == '/' || u == '=';
        if (!known)
            return std::nullopt;
        bytes[i] = char(u);
    }
    const qsizetype firstPad = text.indexOf(QLatin1Char('='));
    if (firstPad >= 0 &&
        (firstPad < text.size() - 2 || text.sliced(firstPad).count(QLatin1Char('=')) != text.size() - firstPad))
        return std::nullopt;
    auto result =
        QByteArray::fromBase64Encoding(bytes, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return std::move(*result);
}

Json decodeVmessPayload(const QString& link) {
    if (!link.startsWith(QLatin1String("vmess://")))
        failVmess(QStringLiteral("URL is null or not a VMESS schema"));
    QString encoded = link.mid(8).trimmed();
    encoded.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    const std::optional<QByteArray> bytes = base64(encoded);
    if (!bytes)
        failVmess(QStringLiteral("Failed to decode base64 content: Invalid base64 data"));
    Json payload;
    try {
        JsonFields::checkDepth(bytes->constData(), bytes->constData() + bytes->size());
    } catch (const FormatError& e) {
        failVmess(QStringLiteral("Failed to parse JSON content: ") + e.message());
    }
    try {
        payload = Json::parse(bytes->constData(), bytes->constData() + bytes->size());
    } catch (const Json::exception& e) {
        if (!StrictDecoding::utf8(*bytes))
            failVmess(QStringLiteral("Failed to decode base64 content: Invalid UTF-8 data"));
        failVmess(QStringLiteral("Failed to parse JSON content: ") + QString::fromUtf8(e.what()));
    }
    if (!payload.is_object())
        failVmess(QStringLiteral("Failed to parse JSON content: not a JSON object"));
    return payload;
}

} // namespace QUrlLinkReader
