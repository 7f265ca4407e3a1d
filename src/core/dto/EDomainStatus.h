#pragma once

#include <QString>

// The state of a provider at the provider-information service. Only an ACTIVATED provider's
// subscriptions are downloaded.
enum class EDomainStatus { DEACTIVATED, INREVIEW, BLOCKED, ACTIVATED };

namespace EDomainStatusText {

// The stored status text: "DEACTIVATED", "IN_REVIEW", "BLOCKED", "ACTIVATED".
QString toString(EDomainStatus status);
// The first value whose status text equals text when both are upper-cased; no match raises
// ArgumentError "Unknown status: " + text.
EDomainStatus fromString(const QString& text);
// "EDomainStatus." + the value's name.
QString printable(EDomainStatus status);

} // namespace EDomainStatusText
