#include "TerminationSignals.h"

#include "Errors.h"

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

int wakeFds[2] = {-1, -1};

void onSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(wakeFds[1], &byte, 1);
    errno = saved;
}

} // namespace

const std::array<int, 14> TerminationSignals::endingSignals{SIGINT,  SIGTERM, SIGHUP,    SIGQUIT,  SIGUSR1,
                                                            SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,  SIGXCPU,
                                                            SIGXFSZ, SIGPWR,  SIGIO,     SIGSTKFLT};

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    if (::pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw KelmoraError(QStringLiteral("Cannot watch for signals: %1").arg(QString::fromLocal8Bit(strerror(errno))));
    m_notifier = new QSocketNotifier(wakeFds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::drain);

    struct sigaction action {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < endingSignals.size(); ++i)
        ::sigaction(endingSignals[i], &action, &m_previous[i]);
}

TerminationSignals::~TerminationSignals() {
    for (size_t i = 0; i < endingSignals.size(); ++i)
        ::sigaction(endingSignals[i], &m_previous[i], nullptr);
    delete m_notifier;
    ::close(wakeFds[0]);
    ::close(wakeFds[1]);
    wakeFds[0] = wakeFds[1] = -1;
}

void TerminationSignals::drain() {
    char bytes[16];
    bool any = false;
    while (::read(wakeFds[0], bytes, sizeof(bytes)) > 0)
        any = true;
    if (any)
        report();
}

void TerminationSignals::report() {
    m_caught = true;
    emit received();
}
