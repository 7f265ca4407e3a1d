#include "LogUtil.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <utility>

LogUtil& LogUtil::shared() {
    static LogUtil* log = new LogUtil; // lives until the process ends; messages may arrive during exit
    return *log;
}

namespace {

// Lines may be printed from any thread (Qt's own workers print too); the log changes only on
// the thread that owns it, so they are handed over there.
template <typename F> void onLogThread(F&& change) {
    LogUtil& log = LogUtil::shared();
    if (QCoreApplication::instance() == nullptr || QThread::currentThread() == log.thread()) {
        change(log);
        return;
    }
    QMetaObject::invokeMethod(
        &log, [change = std::forward<F>(change), &log]() mutable { change(log); }, Qt::QueuedConnection);
}

thread_local LogUtil::HeldLines* held = nullptr;

} // namespace

void LogUtil::addLine(const QString& line) {
    if (held) {
        held->append(line);
        return;
    }
    onLogThread([line](LogUtil& log) { log.append(line); });
}

LogUtil::Hold::Hold(HeldLines& lines) : m_outer(std::exchange(held, &lines)) {}

LogUtil::Hold::~Hold() {
    held = m_outer;
}

void LogUtil::addLines(const HeldLines& lines) {
    for (const QString& line : lines)
        addLine(line);
}

void LogUtil::addAppLog(const QString& text) {
    addLine(appPrefix + text);
}

void LogUtil::addAppLogError(const QString& text) {
    addLine(errorPrefix + text);
}

void LogUtil::addCoreLog(const QString& text) {
    addLine(text);
}

void LogUtil::clearLogs() {
    onLogThread([](LogUtil& log) { log.clear(); });
}

void LogUtil::setMaxLines(int limit) {
    onLogThread([limit](LogUtil& log) {
        log.m_maxLines = std::max(1, limit);
        log.trimTo(log.m_maxLines);
    });
}

QStringList LogUtil::logs() {
    const LogUtil& log = shared();
    QStringList copy;
    copy.reserve(log.count());
    for (const QString& line : log.m_lines)
        copy.append(line);
    return copy;
}

void LogUtil::append(const QString& line) {
    trimTo(m_maxLines - 1);
    m_lines.push_back(line);
    emit appended(line);
}

void LogUtil::clear() {
    m_firstSequence = endSequence();
    m_lines.clear();
    emit cleared();
}

void LogUtil::trimTo(int limit) {
    const int excess = count() - limit;
    if (excess <= 0)
        return;
    m_lines.erase(m_lines.begin(), m_lines.begin() + excess);
    m_firstSequence += excess;
    emit trimmed(excess);
}
