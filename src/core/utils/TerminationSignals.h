#pragma once

#include <QObject>
#ifdef Q_OS_UNIX
#include <array>
#include <csignal>
#endif

class QSocketNotifier;

// Catches the signals that end a process by default without a crash (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1 and
// the like) while it exists and reports them on the event loop, so that each of them takes the orderly way that gives
// the system proxy back. SIGPIPE is not among them: a closed output is no reason to end. The handler only
// writes one byte into a pipe (the one thing a signal handler may safely do); the read end wakes the
// loop. A signal that arrives before anyone listens is still counted.
//
// On Windows the console's Ctrl+C, Ctrl+Break and close events play the part of the signals: the
// system calls the handler on a thread of its own, which posts the report to the event loop. For a
// closing console the handler then waits (at most 4 s) for this object to go, since the process ends
// as soon as the handler returns.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    [[nodiscard]] bool caught() const { return m_caught; }

signals:
    void received();

private:
    Q_INVOKABLE void report();

    bool m_caught = false;
#ifdef Q_OS_UNIX
    void drain();
    QSocketNotifier* m_notifier = nullptr;
    static const std::array<int, 14> endingSignals;
    std::array<struct sigaction, 14> m_previous{};
#endif
};
