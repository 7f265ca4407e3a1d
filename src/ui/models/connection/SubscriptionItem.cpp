#include "SubscriptionItem.h"

#include "utils/Utils.h"

#include <QRegularExpression>

std::optional<SubscriptionItem::Traffic> SubscriptionItem::traffic(const QString& userInfo) {
    if (userInfo.isEmpty())
        return std::nullopt;
    const auto info = Utils::convertSubUserInfo(userInfo);
    const double used = Utils::convertTraffic(info.value(QStringLiteral("upload"))) +
                        Utils::convertTraffic(info.value(QStringLiteral("download")));
    const double total = Utils::convertTraffic(info.value(QStringLiteral("total")));
    const QString usedText = QString::number(used, 'f', 1);
    if (total == 0)
        return Traffic{usedText + QStringLiteral(" GB/∞"), 1.0};
    return Traffic{usedText + QStringLiteral(" GB/") + QString::number(total, 'f', 1) + QStringLiteral(" GB"),
                   total > 0 ? used / total : 0.0};
}

std::optional<SubscriptionItem::Expiry> SubscriptionItem::expiry(const QString& userInfo, qint64 nowMs) {
    if (userInfo.isEmpty())
        return std::nullopt;
    const auto info = Utils::convertSubUserInfo(userInfo);
    const auto expire =
        info.contains(QStringLiteral("expire")) ? std::optional(info.value(QStringLiteral("expire"))) : std::nullopt;
    const std::optional<QString> text = Utils::convertTimestamp(expire, nowMs);
    if (!text)
        return std::nullopt;
    if (text->isEmpty())
        return Expiry{QStringLiteral("Подписка истекла"), true};
    return Expiry{QStringLiteral("Активна до: ") + *text, false};
}

QList<SubscriptionItem::TextRun> SubscriptionItem::parseColoredText(const QString& text) {
    static const QRegularExpression coloured(QStringLiteral("#([0-9A-Fa-f]{6})([^\\s#]+)"));
    QList<TextRun> runs;
    qsizetype last = 0;
    auto matches = coloured.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        if (match.capturedStart() > last)
            runs.append({text.mid(last, match.capturedStart() - last), std::nullopt});
        const uint rgb = match.captured(1).toUInt(nullptr, 16);
        runs.append({match.captured(2), QColor::fromRgb(QRgb(0xFF000000u | rgb))});
        last = match.capturedEnd();
    }
    if (last < text.size())
        runs.append({text.mid(last), std::nullopt});
    return runs;
}

QString SubscriptionItem::styledText(const QList<TextRun>& runs) {
    QString html;
    for (const TextRun& run : runs) {
        QString escaped = run.text.toHtmlEscaped();
        escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
        if (run.color)
            html += QStringLiteral("<font color=\"%1\">%2</font>").arg(run.color->name(QColor::HexRgb), escaped);
        else
            html += escaped;
    }
    return html;
}
