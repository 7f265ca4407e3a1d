#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

namespace kelmora::engine {

enum class LogLevel { Trace = 0, Debug, Info, Warn, Error, Fatal, Panic, Off };

// The engine's log: one line per event on standard output, in the core's own format
// ("+0000 2026-01-01 12:00:00 INFO inbound/mixed[mixed-in]: text") with the level in ANSI colour.
// Lines are written whole under a lock, so threads never interleave.
class Log {
public:
    static Log& shared();

    void setLevel(LogLevel level) { m_level.store(level); }
    [[nodiscard]] LogLevel level() const { return m_level.load(); }
    [[nodiscard]] bool enabled(LogLevel level) const { return level >= m_level.load() && level != LogLevel::Off; }
    void write(LogLevel level, std::string_view tag, std::string_view text);

    // Parses a sing-box level name ("trace" ... "panic"); false for an unknown name.
    static bool parseLevel(std::string_view name, LogLevel& level);

private:
    std::atomic<LogLevel> m_level{LogLevel::Info};
    std::mutex m_mutex;
};

void logTrace(std::string_view tag, std::string_view text);
void logDebug(std::string_view tag, std::string_view text);
void logInfo(std::string_view tag, std::string_view text);
void logWarn(std::string_view tag, std::string_view text);
void logError(std::string_view tag, std::string_view text);

} // namespace kelmora::engine
