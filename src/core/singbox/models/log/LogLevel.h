#pragma once

#include <QString>

// The core's log level; the program uses trace only.
enum class LogLevel { trace };

namespace LogLevelText {
QString toString(LogLevel level);
} // namespace LogLevelText
