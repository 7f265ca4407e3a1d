#include "OrderlyEnd.h"

#include "log/PrintHook.h"

#include <QGuiApplication>
#if QT_CONFIG(sessionmanager)
#include <QSessionManager>
#endif

#ifdef Q_OS_UNIX
#include "utils/TerminationSignals.h"
#endif

OrderlyEnd::OrderlyEnd(std::function<void()> exitProgram, std::function<bool()> stopConnection, QObject* parent)
    : QObject(parent), m_exitProgram(std::move(exitProgram)), m_stopNow(std::move(stopConnection)) {
#ifdef Q_OS_UNIX
    try {
        auto* terminations = new TerminationSignals(this);
        connect(terminations, &TerminationSignals::received, this, [this] {
            qInfo() << "Termination signal received: exiting";
            m_exitProgram();
        });
    } catch (...) {
        PrintHook::reportUncaught(std::current_exception()); // the program runs on, as before
    }
#endif
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { stopNow("the program quits"); });
#if QT_CONFIG(sessionmanager)
    connect(qGuiApp, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager&) { stopNow("the desktop session ends"); });
#endif
}

OrderlyEnd::~OrderlyEnd() = default;

void OrderlyEnd::stopNow(const char* reason) {
    try {
        if (m_stopNow())
            qInfo().noquote() << QStringLiteral("Connection stopped: ") + QString::fromLatin1(reason);
    } catch (...) {
        PrintHook::reportUncaught(std::current_exception());
    }
}
