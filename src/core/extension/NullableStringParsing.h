#pragma once

#include <QString>

#include <optional>

// Lenient readings of texts that servers send.
struct NullableStringParsing {
    // A decimal integer with an optional sign, surrounding white space allowed; none otherwise.
    static std::optional<int> toIntOrNull(const QString& text) {
        bool ok = false;
        const int value = text.trimmed().toInt(&ok, 10);
        return ok ? std::optional<int>(value) : std::nullopt;
    }

    // "true", "1", "yes" and "y" in any letter case are true; everything else is false.
    static bool toBoolEx(const QString& text) {
        const QString value = text.trimmed().toLower();
        return value == QLatin1String("true") || value == QLatin1String("1") || value == QLatin1String("yes") ||
               value == QLatin1String("y");
    }
};
