#include "TerminationSignals.h"

#include "Errors.h"

#include <QMetaObject>

#include <mutex>

#include <windows.h>

namespace {

std::mutex instanceMutex;
TerminationSignals* instance = nullptr; // guarded by instanceMutex
HANDLE gone = nullptr;                  // set when the instance is destroyed

BOOL WINAPI onConsoleEvent(DWORD event) {
    {
        const std::lock_guard lock(instanceMutex);
        if (instance == nullptr)
            return FALSE;
        QMetaObject::invokeMethod(instance, "report", Qt::QueuedConnection);
    }
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(gone, 4000);
    return TRUE;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    const std::lock_guard lock(instanceMutex);
    if (instance != nullptr)
        throw KelmoraError(QStringLiteral("Cannot watch for console events twice"));
    if (gone == nullptr)
        gone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    else
        ResetEvent(gone);
    if (gone == nullptr || !SetConsoleCtrlHandler(&onConsoleEvent, TRUE))
        throw KelmoraError(QStringLiteral("Cannot watch for console events (error %1)").arg(GetLastError()));
    instance = this;
}

TerminationSignals::~TerminationSignals() {
    SetConsoleCtrlHandler(&onConsoleEvent, FALSE);
    const std::lock_guard lock(instanceMutex);
    instance = nullptr;
    SetEvent(gone);
    // A handler may still be waiting on the event: the handle is kept for the next instance.
}

void TerminationSignals::report() {
    m_caught = true;
    emit received();
}
