#include "LogUtil.h"

#include <QCoreApplication>
#include <QThread>

LogUtil& LogUtil::instance() {
    static LogUtil* log = new LogUtil; // lives until the process ends; messages may arrive during exit
    return *log;
}

namespace {

// Lines may be printed from any thread (Qt's own workers print too); the log changes only on
// the thread that owns it, so they are handed over there.
template <typename F>
void onLogThread(F&& change) {
    LogUtil& log = LogUtil::instance();
    if (QCoreApplication::instance() == nullptr || QThread::currentThread() == log.thread()) {
        change(log);
        return;
    }
    QMetaObject::invokeMethod(&log, [change = std::forward<F>(change), &log]() mutable { change(log); },
                              Qt::QueuedConnection);
}

} // namespace

void LogUtil::addAppLog(const QString& text) {
    onLogThread([line = appPrefix + text](LogUtil& log) { log.append(line); });
}

void LogUtil::addAppLogError(const QString& text) {
    onLogThread([line = errorPrefix + text](LogUtil& log) { log.append(line); });
}

void LogUtil::addCoreLog(const QString& text) {
    onLogThread([text](LogUtil& log) { log.append(text); });
}

void LogUtil::clearLogs() {
    onLogThread([](LogUtil& log) { log.clear(); });
}

QStringList LogUtil::logs() {
    const LogUtil& log = instance();
    QStringList copy;
    copy.reserve(log.count());
    for (const QString& line : log.m_lines)
        copy.append(line);
    return copy;
}

void LogUtil::append(const QString& line) {
    m_lines.push_back(line);
    emit appended(line);
}

void LogUtil::clear() {
    m_lines.clear();
    emit cleared();
}
