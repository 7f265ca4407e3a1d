#pragma once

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
    // Brings the window to the front and gives it the focus.
    Q_INVOKABLE static void showWindow(QWindow* window);

    // Called once after the window's first frame; the window then runs its start-up check.
    void notifyFirstFrame() { emit firstFrameShown(); }

    // True when a system proxy is switched on (checked once after the first frame).
    Q_INVOKABLE static bool isSystemProxyEnabled();
    // Switches the system proxy off; false when the system refused (the caller shows a notice).
    Q_INVOKABLE static bool disableSystemProxy();
    // Opens a web address in the browser; false when it was refused or could not be opened.
    Q_INVOKABLE static bool openUrl(const QString& address);

signals:
    void trayAvailableChanged();
    void firstFrameShown();

private:
    using QObject::QObject;
    bool m_trayAvailable = false;
};
