#pragma once

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

class SettingsManager;
class VpnService;

// The connect toggle shared by the connect button and the control links, and the check for a
// foreign system proxy at start-up. While a toggle runs, further toggles are ignored.
class ConnectionControl : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isConnecting READ isConnecting NOTIFY isConnectingChanged)

public:
    // How the toggle reaches the user: the system-proxy warning (true when the user chose
    // "Отключить"; startup selects the form with "Пропустить") and the short notice.
    struct Ui {
        std::function<QCoro::Task<bool>(bool startup)> askDisableProxy;
        std::function<void(const QString&)> showNotice;
    };
    // The user's system proxy switch.
    struct SystemProxy {
        std::function<bool()> isEnabled;
        std::function<void()> disable; // throws when it cannot be switched off
    };

    ConnectionControl(VpnService& vpn, SettingsManager& settings, SystemProxy proxy, Ui ui, QObject* parent = nullptr);
    // The system proxy switch of this machine.
    static SystemProxy systemProxy();

    [[nodiscard]] bool isConnecting() const { return m_isConnecting; }

    QCoro::Task<> connectVpn();
    QCoro::Task<> checkSystemProxyAtStart();

signals:
    void isConnectingChanged(bool connecting);

private:
    QCoro::Task<> offerToDisableProxy(bool startup);
    void setConnecting(bool connecting);

    VpnService& m_vpn;
    SettingsManager& m_settings;
    SystemProxy m_proxy;
    Ui m_ui;
    bool m_isConnecting = false;
};
