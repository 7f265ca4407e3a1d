#include "EDomainStatus.h"

#include "utils/Errors.h"

#include <array>

namespace {

struct Entry {
    EDomainStatus status;
    const char* name;
    const char* text;
};

constexpr std::array<Entry, 4> entries = {{
    {EDomainStatus::DEACTIVATED, "DEACTIVATED", "DEACTIVATED"},
    {EDomainStatus::INREVIEW, "INREVIEW", "IN_REVIEW"},
    {EDomainStatus::BLOCKED, "BLOCKED", "BLOCKED"},
    {EDomainStatus::ACTIVATED, "ACTIVATED", "ACTIVATED"},
}};

const Entry& entry(EDomainStatus status) {
    return entries.at(static_cast<size_t>(status));
}

} // namespace

namespace EDomainStatusText {

QString toString(EDomainStatus status) {
    return QString::fromLatin1(entry(status).text);
}

EDomainStatus fromString(const QString& text) {
    const QString upper = text.toUpper();
    for (const Entry& e : entries) {
        if (upper == QLatin1String(e.text))
            return e.status;
    }
    throw ArgumentError(QStringLiteral("Unknown status: ") + text);
}

QString printable(EDomainStatus status) {
    return QStringLiteral("EDomainStatus.") + QString::fromLatin1(entry(status).name);
}

} // namespace EDomainStatusText
