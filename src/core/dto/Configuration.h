#pragma once

#include "dto/EConfigType.h"
#include "singbox/models/outbound/SingBoxOutbound.h"
#include "singbox/models/shared/ClonePtr.h"

#include "utils/Clock.h"

// One saved server profile: a protocol outbound with its display name, kind, owning subscription
// ("" when added by hand or from a single link) and creation time in milliseconds since the epoch.
class Configuration {
public:
    Configuration(EConfigType configType, QString remarks, ClonePtr<SingBoxOutbound> singBoxOutbound,
                  QString subscriptionId = QString(), qint64 addedTime = Clock::nowMs());

    EConfigType configType;
    QString remarks;
    QString subscriptionId;
    qint64 addedTime;
    ClonePtr<SingBoxOutbound> singBoxOutbound;

    // All five keys, always, in this order: configType, remarks, subscriptionId, addedTime,
    // singBoxOutbound.
    [[nodiscard]] Json toJson() const;
    // Compact JSON, as stored.
    [[nodiscard]] QString toJsonText() const;

    // "configType" and "singBoxOutbound" are required; absent "remarks" and "subscriptionId" read as
    // "", an absent "addedTime" as the time of reading. Faults raise FormatError.
    static Configuration fromJson(const Json& object);
    static Configuration fromJsonText(const QString& text);
};
