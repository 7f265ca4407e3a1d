#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QQmlEngine>

#include <QWindow>

// Window-level rules the title strip and the start-up check use: where closing the window leaves it,
// the system proxy offered for switching off, opening web addresses.
class WindowShell : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool trayAvailable READ trayAvailable NOTIFY trayAvailableChanged)

public:
    static WindowShell& shared();
    static WindowShell* create(QQmlEngine*, QJSEngine*);

    [[nodiscard]] bool trayAvailable() const { return m_trayAvailable; }
    void setTrayAvailable(bool available);

    // Closing hides the window to the tray; without a tray it is minimised, so it can always come
    // back.
    Q_INVOKABLE void closeWindow(QWindow* window) const;
    // "Выход" chosen in the window (where there is no tray): the program ends the way the tray's item ends it.
    Q_INVOKABLE void requestExit() { emit exitRequested(); }
    // Brings the window to the front and gives it the focus.
    Q_INVOKABLE static void showWindow(QWindow* window);

    // Called once after the window's first frame; the window then runs its start-up check.
    void notifyFirstFrame() { emit firstFrameShown(); }

    // Asks with the ProxyDialog (startup: the form with "Пропустить"); true when the user chose
    // "Отключить".
    QCoro::Task<bool> askDisableProxy(bool startup);
    Q_INVOKABLE void answerProxyQuestion(bool disable) { emit proxyQuestionAnswered(disable); }
    // Before a tunnel-mode start on Windows: true when wintun.dll is in the program's folder, or the user agreed
    // to fetch it (the WintunDialog: the question, the download's progress, a failure's text) and it is there now.
    QCoro::Task<bool> provideWintun();
    Q_INVOKABLE void answerWintunQuestion(bool fetch) { emit wintunQuestionAnswered(fetch); }
    // Shows a notice over the window.
    void showNotice(const QString& text) { emit noticeRequested(text); }
    // Opens a web address in the browser; false when it was refused or could not be opened.
    Q_INVOKABLE static bool openUrl(const QString& address);

signals:
    void trayAvailableChanged();
    void firstFrameShown();
    void proxyQuestionAsked(bool startup);
    void proxyQuestionAnswered(bool disable);
    void noticeRequested(const QString& text);
    void exitRequested();
    void wintunQuestionAsked();
    void wintunQuestionAnswered(bool fetch);
    // received and total bytes; total is -1 while unknown
    void wintunProgress(double received, double total);
    // An empty failure: done, the dialog closes.
    void wintunFetchEnded(const QString& failure);

private:
    // Not default-constructible from outside: QML then takes its one instance from create() instead of
    // building a second one.
    WindowShell() = default;
    bool m_trayAvailable = false;
};
