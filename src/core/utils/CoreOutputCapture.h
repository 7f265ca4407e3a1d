#pragma once

#include "OutputCapture.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <mutex>
#include <thread>

// Captures the core library's standard output and error: both are pointed at one pipe, and whatever
// arrives is appended to the application log every 100 ms on this object's thread.
//
// A reader thread of its own empties the pipe into memory as soon as anything arrives, so the
// core's writes never wait for this object's thread. That thread is the interface thread, which
// also calls the core's stop and waits there for the core's threads: were those threads left
// blocked on a full pipe, neither side could move. Should the log fall behind by more than
// maxBuffered bytes, further output is dropped and counted in one log line.
//
// Each poll takes what has arrived as log entries of at most 1024 bytes. Bytes are decoded as
// UTF-8; a character cut by a read boundary is carried over to the next entry instead of being
// garbled.
class CoreOutputCapture : public QObject {
    Q_OBJECT

public:
    static constexpr int pollInterval = 100;     // milliseconds
    static constexpr qsizetype entrySize = 1024; // bytes per log entry at most
    static constexpr qsizetype maxBuffered = 16 * 1024 * 1024;

    // The process-wide capture, set up on the first call and kept until the process ends. Returns at
    // once and never throws: failures are printed.
    static void redirectNativeOutput();

    explicit CoreOutputCapture(QObject* parent = nullptr);
    ~CoreOutputCapture() override;

    // Sets up the pipe, the redirection, the reader thread and the poll timer, printing each step
    // that fails. Returns false when nothing can be captured (the pipe could not be created).
    bool start();

    // Moves what has arrived into the log.
    void poll();

    // Stops polling and gives the process its own standard output and error back.
    void stop();

    [[nodiscard]] bool polling() const { return m_timer.isActive(); }

private:
    void readUntilStopped();
    // Moves what the pipe holds now into the inbox. Called with m_mutex held.
    void fillInbox();
    void addEntries(const QByteArray& bytes);

    platform::OutputCapture m_capture;
    QTimer m_timer;
    QByteArray m_pending; // the start of a UTF-8 character whose remaining bytes have not arrived

    std::thread m_reader;
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;   // guards the pipe's reads, m_inbox and m_dropped
    QByteArray m_inbox;   // read from the pipe, not yet in the log
    qint64 m_dropped = 0; // bytes thrown away while the inbox was full
};
