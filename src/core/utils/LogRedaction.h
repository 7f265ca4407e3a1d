#pragma once

#include <QString>

// Share links and subscription addresses carry credentials (user-info, passwords, tokens).
// What the log shows of them has those parts replaced by "***".
namespace LogRedaction {

QString redactLink(const QString& text);

// Every link or address inside a longer text (an error message quoting its input) redacted.
QString redactText(const QString& text);

} // namespace LogRedaction
