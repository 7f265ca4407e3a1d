#pragma once

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

class ConfigsManager;
class SettingsManager;
class SingboxService;
class VpnConfigService;

namespace platform {
class KillSwitch;
}

// Connecting and disconnecting: the selected configuration becomes the core document, which the core is
// started with; stopping goes straight to the core. On top, the connect toggle shared by the connect
// button and the control links, and the check for a foreign system proxy at start-up. While a toggle
// runs (isConnecting), further toggles are ignored.
class ConnectionControl : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isConnecting READ isConnecting NOTIFY isConnectingChanged)

public:
    // How the toggle reaches the user: the system-proxy warning (true when the user chose
    // "Отключить"; startup selects the form with "Пропустить") and the short notice. Without them
    // (kelmora-cli) nothing is asked and nothing is shown.
    struct Ui {
        std::function<QCoro::Task<bool>(bool startup)> askDisableProxy;
        std::function<void(const QString&)> showNotice;
        // Before a tunnel-mode start: true when the TUN driver library is in place, or the user had it fetched
        // now. Without it the start goes ahead and the core names what is missing.
        std::function<QCoro::Task<bool>()> provideTunDriver;
    };
    // The user's system proxy switch.
    struct SystemProxy {
        std::function<bool()> isEnabled;
        std::function<void()> disable; // throws when it cannot be switched off
    };

    ConnectionControl(ConfigsManager& configs, VpnConfigService& generator, SingboxService& core,
                      SettingsManager& settings, SystemProxy proxy, Ui ui = {}, QObject* parent = nullptr);
    ~ConnectionControl() override;
    // The system proxy switch of this machine.
    static SystemProxy systemProxy();

    [[nodiscard]] bool isConnecting() const { return m_isConnecting; }
    [[nodiscard]] bool isConnected() const;

    // Prepares, loads and sets up the core library; loading twice does nothing.
    void loadCore();
    // Throws ArgumentError "Кофигурация не выбрана" without a selection, the generator's errors, and
    // CoreError when the core refuses the document. Each failure is also logged. In tunnel mode with
    // "Блокировать трафик без VPN" the block is put in place once the core runs (a start that cannot place it
    // stops the core and throws CoreError); otherwise a block an earlier run left behind is taken away.
    void startVpn();
    // Stops the core and takes the block away.
    void stopVpn();
    // Before the program exits: a running connection is stopped, so the core restores the system
    // proxy instead of leaving it pointing at a closed port; the block goes too, also one that a run which
    // did not end in order left behind (with a notice).
    void stopBeforeExit();
    // Takes away a block that a run which did not end in order left; the line for the user, or "" when there
    // was none. Throws CoreError when the system refuses.
    QString releaseLeftBehindBlock();
    // True when a block is in place that no live instance holds.
    [[nodiscard]] bool blockLeftBehind() const;
    // The window's text for a core refusal: Russian, by what the core's own (English) text names; the core's
    // words go to the log.
    static QString refusalNotice(const QString& coreText);
    void setTunDriverProvider(std::function<QCoro::Task<bool>()> provide) {
        m_ui.provideTunDriver = std::move(provide);
    }

    QCoro::Task<> connectVpn();
    // After the window's first frame: a block left behind is announced, then a system proxy that is on is
    // offered to be switched off.
    QCoro::Task<> checkSystemProxyAtStart();

    static inline const QString blockLeftBehindNotice =
        QStringLiteral("Трафик без VPN заблокирован: прошлое подключение прервалось. Подключитесь снова или нажмите "
                       "«Выход»");
    static inline const QString blockRemovedNotice = QStringLiteral("Блокировка трафика без VPN снята");

signals:
    void isConnectingChanged(bool connecting);
    void connectedChanged();

private:
    QCoro::Task<> offerToDisableProxy(bool startup);
    void setConnecting(bool connecting);
    void notify(const QString& text) const;
    void releaseBlock();
    platform::KillSwitch& killSwitch();

    ConfigsManager& m_configs;
    VpnConfigService& m_generator;
    SingboxService& m_core;
    SettingsManager& m_settings;
    SystemProxy m_proxy;
    Ui m_ui;
    bool m_isConnecting = false;
    std::unique_ptr<platform::KillSwitch> m_killSwitch;
};
