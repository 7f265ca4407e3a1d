#pragma once

#include <QObject>

#include <functional>

// Every orderly end of the program stops a running connection first, so that the core gives the
// system proxy back instead of leaving it on a port nobody serves:
// - SIGTERM and SIGINT take the way of the tray's "Выход" (exitProgram);
// - the end of the desktop session (commitDataRequest, before the session manager may end the
//   process without asking again) and the application's own quit (aboutToQuit) stop the core at
//   once. On Windows, Qt answers WM_ENDSESSION by emitting aboutToQuit before the process is ended.
class OrderlyEnd : public QObject {
    Q_OBJECT

public:
    // exitProgram: the orderly exit of the window ("Выход"). stopConnection: stops a running connection
    // synchronously and tells whether there was one.
    OrderlyEnd(std::function<void()> exitProgram, std::function<bool()> stopConnection, QObject* parent = nullptr);
    ~OrderlyEnd() override;

private:
    void stopNow(const char* reason);

    std::function<void()> m_exitProgram;
    std::function<bool()> m_stopNow;
};
