#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>

// The application log: an in-memory list of lines, oldest first. The system's own messages carry
// the "INFO[APP] " / "ERROR[APP] " prefixes (APP in colour 250); captured core output is stored as it
// comes. Every change (one appended line or a clear) emits exactly one signal, always on the thread
// that owns the log, so observers never see a half-made change.
//
// Only the most recent maxLines() lines are kept: a core logging at "trace" level for days would
// otherwise take all memory. Each line has a sequence number that never changes (the first line ever
// added is 0), so a view can tell which of the lines it shows are still there after lines were
// dropped at the front.
class LogUtil : public QObject {
    Q_OBJECT

public:
    static inline const QString appPrefix = QStringLiteral("INFO[\x1b[38;5;250mAPP\x1b[0m] ");
    static inline const QString errorPrefix = QStringLiteral("ERROR[\x1b[38;5;250mAPP\x1b[0m] ");
    static constexpr int defaultMaxLines = 50000;

    static LogUtil& shared();

    static void addAppLog(const QString& text);
    static void addAppLogError(const QString& text);
    static void addCoreLog(const QString& text);
    static void clearLogs();
    // Lines logged, prefixes included, as addLines takes them back.
    using HeldLines = QStringList;
    // While one lives, what this thread logs goes into `lines` instead of the log: for work done ahead
    // of its turn, whose lines are then logged in their place with addLines.
    class Hold {
    public:
        explicit Hold(HeldLines& lines);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        HeldLines* m_outer;
    };
    static void addLines(const HeldLines& lines);
    // Keeps at most `limit` lines from now on (at least 1); older lines are dropped at once.
    static void setMaxLines(int limit);

    // A snapshot of every line, oldest first.
    static QStringList logs();

    [[nodiscard]] int maxLines() const { return m_maxLines; }
    [[nodiscard]] int count() const { return static_cast<int>(m_lines.size()); }
    [[nodiscard]] const QString& line(int index) const { return m_lines[static_cast<size_t>(index)]; }
    // Sequence number of the oldest line kept, and one past the newest.
    [[nodiscard]] qint64 firstSequence() const { return m_firstSequence; }
    [[nodiscard]] qint64 endSequence() const { return m_firstSequence + count(); }

signals:
    void appended(const QString& line);
    void cleared();
    // `count` lines were dropped at the front to stay within the limit (emitted before `appended`).
    void trimmed(int count);

private:
    LogUtil() = default;
    static void addLine(const QString& line);
    void append(const QString& line);
    void clear();
    void trimTo(int limit);

    std::deque<QString> m_lines;
    qint64 m_firstSequence = 0;
    int m_maxLines = defaultMaxLines;
};
