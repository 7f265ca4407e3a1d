#pragma once

#include "OutputCapture.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

// Captures the core library's standard output and error: both are pointed at one pipe that is read
// every 100 ms on this object's thread, and whatever arrived is appended to the application log.
//
// Each poll drains everything the pipe holds, as log entries of at most 1024 bytes, so a core that
// logs fast is never held up in its writes. Bytes are decoded as UTF-8; a character cut by a read
// boundary is carried over to the next read instead of being garbled.
class WinCoreUtil : public QObject {
    Q_OBJECT

public:
    static constexpr int pollInterval = 100;     // milliseconds
    static constexpr qsizetype entrySize = 1024; // bytes per log entry at most

    // The process-wide capture, set up on the first call and kept until the process ends. Returns at
    // once and never throws: failures are printed.
    static void redirectNativeOutput();

    explicit WinCoreUtil(QObject* parent = nullptr);
    ~WinCoreUtil() override;

    // Sets up the pipe, the redirection and the poll timer, printing each step that fails. Returns
    // false when nothing can be captured (the pipe could not be created).
    bool start();

    // Moves what the pipe holds now into the log.
    void poll();

    // Stops polling and gives the process its own standard output and error back.
    void stop();

    [[nodiscard]] bool polling() const { return m_timer.isActive(); }

private:
    platform::OutputCapture m_capture;
    QTimer m_timer;
    QByteArray m_pending; // the start of a UTF-8 character whose remaining bytes have not arrived
};
