#pragma once

#include "json/Json.h"

// A per-application routing rule, matched by executable file names or full paths (comma lists).
struct RulesetApp {
    QString remarks;
    QString network;
    QString protocol;
    QString outbound = QStringLiteral("direct");
    QString processName;
    QString processPath;
    bool enabled = true;

    bool operator==(const RulesetApp&) const = default;

    // "remarks" always, the four lists when not empty, then "outbound" and "enabled".
    [[nodiscard]] Json toJson() const;
    [[nodiscard]] QString toJsonText() const;
    static RulesetApp fromJson(const Json& object);
    static RulesetApp fromJsonText(const QString& text);
};
