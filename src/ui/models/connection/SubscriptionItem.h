#pragma once

#include "dto/Subscription.h"
#include "utils/Clock.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// The texts of a subscription card: traffic, expiry and the coloured announcement.
class SubscriptionItem {
public:
    // One piece of the announcement: its text and, for a coloured word, its colour.
    struct TextRun {
        QString text;
        std::optional<QColor> color;
        bool operator==(const TextRun&) const = default;
    };
    struct Traffic {
        QString text;    // "2.5 GB/10.0 GB", or "2.5 GB/∞" without a total
        double fraction; // of the bar: used / total, 1 without a total
    };
    struct Expiry {
        QString text; // "Активна до: ..." or "Подписка истекла"
        bool expired;
    };

    // None when the subscription's userInfo is empty.
    static std::optional<Traffic> traffic(const QString& userInfo);
    // None when userInfo names no usable expiry.
    static std::optional<Expiry> expiry(const QString& userInfo, qint64 nowMs = Clock::nowMs());

    // "#RRGGBBword" shows the word in that colour; the code itself is not shown. Everything else is
    // plain text.
    static QList<TextRun> parseColoredText(const QString& text);
    // The runs as Qt styled text. Every run is escaped: an announcement comes from a server and must
    // not bring markup (an image tag would make the program fetch an address).
    static QString styledText(const QList<TextRun>& runs);
};
