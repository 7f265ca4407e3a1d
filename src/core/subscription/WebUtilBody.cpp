// The body side of a subscription download: the "#key: value" lines some providers put above the
// content. Kept apart from the network code so that it builds without it.
#include "WebUtil.h"

#include <QRegularExpression>
#include <QStringList>

QHash<QString, QString> WebUtil::extractContentHeaders(const QString& body) {
    // One line at a time: neither the name nor the space after the colon reaches into the next line.
    static const QRegularExpression line(QStringLiteral("^#([^:\\r\\n]+):[ \\t]*(.*)$"),
                                         QRegularExpression::MultilineOption);
    QHash<QString, QString> headers;
    auto it = line.globalMatch(body);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        headers.insert(match.captured(1).trimmed().toLower(), match.captured(2).trimmed());
    }
    return headers;
}

QString WebUtil::removeContentHeaders(const QString& body) {
    if (!body.contains(QLatin1Char('#')))
        return body; // nothing to remove (a base64 body of any size is one such line)
    QStringList kept;
    const QStringList lines = body.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (!QStringView(line).trimmed().startsWith(QLatin1Char('#')))
            kept.append(line);
    }
    return kept.join(QLatin1Char('\n'));
}
