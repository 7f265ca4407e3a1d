#include "common/Log.h"

#include <array>
#include <cstdio>
#include <ctime>

namespace kelmora::engine {

namespace {

struct LevelStyle {
    std::string_view name;
    std::string_view colour;
};

constexpr std::array<LevelStyle, 7> kStyles{{
    {"TRACE", "\x1b[37m"},
    {"DEBUG", "\x1b[37m"},
    {"INFO", "\x1b[36m"},
    {"WARN", "\x1b[33m"},
    {"ERROR", "\x1b[31m"},
    {"FATAL", "\x1b[31m"},
    {"PANIC", "\x1b[31m"},
}};

// The UTC offset as "+hhmm", worked out from the two broken-down times: strftime's %z gives the zone's name
// instead on Windows.
std::string utcOffset(const std::tm& local, const std::tm& utc)
{
    int days = local.tm_yday - utc.tm_yday;
    if (local.tm_year != utc.tm_year)
        days = local.tm_year > utc.tm_year ? 1 : -1;
    const long seconds = days * 86400L + (local.tm_hour - utc.tm_hour) * 3600L + (local.tm_min - utc.tm_min) * 60L;
    const long minutes = (seconds < 0 ? -seconds : seconds) / 60;
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%c%02ld%02ld", seconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return buffer;
}

std::string timestamp()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    std::tm utc{};
#ifdef _WIN32
    localtime_s(&local, &now);
    gmtime_s(&utc, &now);
#else
    localtime_r(&now, &local);
    gmtime_r(&now, &utc);
#endif
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return utcOffset(local, utc) + ' ' + buffer;
}

} // namespace

Log& Log::shared()
{
    static Log log;
    return log;
}

bool Log::parseLevel(std::string_view name, LogLevel& level)
{
    static constexpr std::array<std::string_view, 7> names{"trace", "debug", "info", "warn", "error", "fatal", "panic"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) {
            level = static_cast<LogLevel>(i);
            return true;
        }
    }
    if (name == "warning") {
        level = LogLevel::Warn;
        return true;
    }
    return false;
}

void Log::write(LogLevel level, std::string_view tag, std::string_view text)
{
    if (!enabled(level))
        return;
    const LevelStyle& style = kStyles[static_cast<std::size_t>(level)];
    std::string line = timestamp();
    line += ' ';
    line += style.colour;
    line += style.name;
    line += "\x1b[0m ";
    line += tag;
    line += ": ";
    line += text;
    line += '\n';
    std::lock_guard lock(m_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void logTrace(std::string_view tag, std::string_view text)
{
    Log::shared().write(LogLevel::Trace, tag, text);
}
void logDebug(std::string_view tag, std::string_view text)
{
    Log::shared().write(LogLevel::Debug, tag, text);
}
void logInfo(std::string_view tag, std::string_view text)
{
    Log::shared().write(LogLevel::Info, tag, text);
}
void logWarn(std::string_view tag, std::string_view text)
{
    Log::shared().write(LogLevel::Warn, tag, text);
}
void logError(std::string_view tag, std::string_view text)
{
    Log::shared().write(LogLevel::Error, tag, text);
}

} // namespace kelmora::engine
