#include "Subscription.h"

#include "utils/Errors.h"

#include <nlohmann/json.hpp>

using namespace JsonFields;

Json Subscription::toJson() const {
    Json json = Json::object();
    json["remarks"] = utf8(remarks);
    json["url"] = utf8(url);
    json["enabled"] = enabled;
    json["addedTime"] = addedTime;
    json["lastUpdated"] = lastUpdated;
    json["autoUpdate"] = autoUpdate;
    json["updateInterval"] = updateInterval;
    json["updateAlways"] = updateAlways;
    json["filter"] = filter ? Json(utf8(*filter)) : Json();
    json["domainInfo"] = domainInfo ? domainInfo->toJson() : Json();
    json["userInfo"] = utf8(userInfo);
    json["announce"] = utf8(announce);
    json["announceUrl"] = utf8(announceUrl);
    return json;
}

QString Subscription::toJsonText() const {
    return fromUtf8(toJson().dump());
}

Subscription Subscription::fromJson(const Json& value) {
    const Json& json = object(value);
    Subscription subscription;
    subscription.remarks = textOr(json, "remarks", QString());
    subscription.url = textOr(json, "url", QString());
    subscription.enabled = boolOr(json, "enabled", true);
    subscription.addedTime = integerOr(json, "addedTime", subscription.addedTime);
    subscription.lastUpdated = integerOr(json, "lastUpdated", -1);
    subscription.autoUpdate = boolOr(json, "autoUpdate", true);
    const std::optional<qint64> interval = optionalInteger(json, "updateInterval");
    if (!interval)
        throw FormatError(QStringLiteral("Missing required key \"updateInterval\""));
    subscription.updateInterval = *interval;
    subscription.updateAlways = boolOr(json, "updateAlways", false);
    subscription.filter = optionalText(json, "filter");
    if (const Json* info = optionalObject(json, "domainInfo"))
        subscription.domainInfo = DomainInfo::fromJson(*info);
    subscription.userInfo = text(json, "userInfo");
    subscription.announce = text(json, "announce");
    subscription.announceUrl = text(json, "announceUrl");
    return subscription;
}

Subscription Subscription::fromJsonText(const QString& text) {
    return fromJson(parseText(text));
}

bool Subscription::isMayUpdated(qint64 nowMs) const {
    if (updateAlways)
        return true;
    const qint64 since = lastUpdated >= 1 ? lastUpdated : addedTime;
    // Stored values come from outside and may be anything: an overflowing sum lies beyond every time.
    qint64 interval = 0;
    if (__builtin_mul_overflow(updateInterval, qint64(3600000), &interval))
        return updateInterval < 0;
    qint64 dueAt = 0;
    if (__builtin_add_overflow(since, interval, &dueAt))
        return interval < 0;
    return nowMs > dueAt;
}

QString Subscription::getFormattedDateTime() const {
    const qint64 ms = lastUpdated == -1 ? addedTime : lastUpdated;
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}
