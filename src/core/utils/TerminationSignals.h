#pragma once

#include <QObject>
#include <csignal>

class QSocketNotifier;

// Catches SIGINT and SIGTERM while it exists and reports them on the event loop. The handler only
// writes one byte into a pipe (the one thing a signal handler may safely do); the read end wakes the
// loop. A signal that arrives before anyone listens is still counted.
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
    void drain();

    QSocketNotifier* m_notifier = nullptr;
    struct sigaction m_previousInt {};
    struct sigaction m_previousTerm {};
    bool m_caught = false;
};
