#pragma once

#include "dto/DomainInfo.h"
#include "json/Json.h"
#include "utils/Clock.h"

#include <QDateTime>
#include <optional>

// A subscription: an http(s) address whose body lists share links, with what its server last told
// about it (traffic line, announcement, update interval in hours).
struct Subscription {
    QString remarks;
    QString url;
    bool enabled = true;
    qint64 addedTime = Clock::nowMs();
    // Time of the last update attempt; below 1 means never.
    qint64 lastUpdated = -1;
    bool autoUpdate = true;
    qint64 updateInterval = 1;
    bool updateAlways = false;
    std::optional<QString> filter;
    std::optional<DomainInfo> domainInfo;
    QString userInfo;
    QString announce;
    QString announceUrl;

    // Every key in field order; absent filter and domainInfo as null.
    [[nodiscard]] Json toJson() const;
    [[nodiscard]] QString toJsonText() const;
    // "updateInterval", "userInfo", "announce" and "announceUrl" are required; the rest default.
    static Subscription fromJson(const Json& object);
    static Subscription fromJsonText(const QString& text);

    // Due for an automatic update: always when updateAlways, otherwise when nowMs is strictly later
    // than the last update (or the creation, if never updated) plus the interval.
    // The time of the last update, or of the creation when never updated, in local time as
    // "dd.MM.yyyy HH:mm".
    [[nodiscard]] QString getFormattedDateTime() const;

    [[nodiscard]] bool isMayUpdated(qint64 nowMs = Clock::nowMs()) const;
};
