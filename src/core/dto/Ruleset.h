#pragma once

#include "json/Json.h"

// A user routing rule, or one rule of the direct lists. Match fields are comma-separated texts; an
// empty text takes no part in matching. "outbound" is "proxy", "direct" or "block".
struct Ruleset {
    QString remarks;
    QString domain;
    QString domainSuffix;
    QString domainKeyword;
    QString domainRegex;
    QString ip;
    QString port;
    QString geosite;
    QString geoip;
    QString network;
    QString protocol;
    QString outbound = QStringLiteral("direct");
    bool enabled = true;
    // A locked rule survives the routing screen's clearing of all rules.
    bool locked = false;

    bool operator==(const Ruleset&) const = default;

    // "remarks", "outbound" and "enabled" always; match fields only when not empty; "locked" only
    // when true.
    [[nodiscard]] Json toJson() const;
    [[nodiscard]] QString toJsonText() const;
    static Ruleset fromJson(const Json& object);
    static Ruleset fromJsonText(const QString& text);
};
