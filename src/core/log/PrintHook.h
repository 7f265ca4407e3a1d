#pragma once

#include <QString>

#include <exception>

// The program's guarded context.
namespace PrintHook {

// Every diagnostic message (qDebug/qInfo/qWarning/qCritical, the program's own and Qt's) is appended
// to the application log, then written to the original console.
void install();

// Formats a message the way the console copy shows it.
QString consoleLine(const QString& message);

// The uncaught-error handler: one "ERROR[" line with the error's text; the program carries on.
void reportUncaught(const std::exception_ptr& error);

} // namespace PrintHook
