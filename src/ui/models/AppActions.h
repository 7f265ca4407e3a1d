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

// Importing text and updating subscriptions.
class ImportActions {
public:
    virtual ~ImportActions() = default;
    // Imports share links, a base64 block or a subscription address; gives the number of lines
    // imported.
    virtual QCoro::Task<int> importText(const QString& text) = 0;
    // Updates every subscription (forced): 1 all updated, 0 some, -1 none or no subscriptions.
    virtual QCoro::Task<int> updateSubscriptions() = 0;
};

// The process-wide set of actions. Until something is installed, each falls back to an
// implementation that logs that the operation is not available yet.
class AppActions {
public:
    static ConnectionActions& connection();
    static ImportActions& imports();

    static void setConnection(ConnectionActions* actions);
    static void setImports(ImportActions* actions);
};
