#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

// The application log: one in-memory list of lines, oldest first. The system's own messages carry
// the "INFO[APP] " / "ERROR[APP] " prefixes (APP in colour 250); captured core output is stored as it
// comes. Every change (one appended line or a clear) emits exactly one signal, always on the thread
// that owns the log, so observers never see a half-made change.
class LogUtil : public QObject {
    Q_OBJECT

public:
    static inline const QString appPrefix = QStringLiteral("INFO[\x1b[38;5;250mAPP\x1b[0m] ");
    static inline const QString errorPrefix = QStringLiteral("ERROR[\x1b[38;5;250mAPP\x1b[0m] ");

    static LogUtil& instance();

    static void addAppLog(const QString& text);
    static void addAppLogError(const QString& text);
    static void addCoreLog(const QString& text);
    static void clearLogs();

    // A snapshot of every line, oldest first.
    static QStringList logs();

    [[nodiscard]] int count() const { return static_cast<int>(m_lines.size()); }
    [[nodiscard]] const QString& line(int index) const { return m_lines[static_cast<size_t>(index)]; }

signals:
    void appended(const QString& line);
    void cleared();

private:
    LogUtil() = default;
    void append(const QString& line);
    void clear();

    std::vector<QString> m_lines;
};
