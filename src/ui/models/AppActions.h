#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <memory>

// The operations of other areas that the window, the tray and the deep links call. Each is a small
// interface so that the real services plug in at one place (the program's start-up wiring) and tests
// plug in fakes.

// Connecting and disconnecting.
class ConnectionActions : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    [[nodiscard]] virtual bool isConnected() const = 0;
    // True while a toggle runs, whoever started it (the button or a control link); further toggles
    // are ignored meanwhile.
    [[nodiscard]] virtual bool isConnecting() const = 0;
    // The connect toggle: connects when disconnected, disconnects when connected.
    virtual QCoro::Task<> toggle() = 0;
    // Stops the connection (system proxy restored, core stopped).
    virtual QCoro::Task<> stopVpn() = 0;
    // Prepares, loads and sets up the core library.
    virtual void initLibrary() = 0;
    // After the window's first frame: offers to switch off a system proxy that is already on.
    virtual QCoro::Task<> checkSystemProxyAtStart() = 0;

signals:
    void connectedChanged();
    void connectingChanged();
};

// The common import step of the connection screen, which the import links share with the screen's own
// entries: the loading dialog, the import of share links, a base64 block or a subscription address, the
// notice "Успешно" or "Ошибка", and the lists read again.
class ImportActions {
public:
    virtual ~ImportActions() = default;
    virtual QCoro::Task<> importText(const QString& text) = 0;
};

// The process-wide connection actions: the program installs connection control at start-up
// (AppServices), before anything uses them; tests of the interface install a stand-in.
class AppActions {
public:
    static ConnectionActions& connection();
    static void setConnection(ConnectionActions* actions);
};
