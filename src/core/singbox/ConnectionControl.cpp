#include "ConnectionControl.h"

#include "singbox/VpnService.h"
#include "storage/SettingsManager.h"
#include "utils/Errors.h"
#include "utils/WinUtil.h"

#include <QDebug>
#include <QScopeGuard>

ConnectionControl::ConnectionControl(VpnService& vpn, SettingsManager& settings, SystemProxy proxy, Ui ui,
                                     QObject* parent)
    : QObject(parent), m_vpn(vpn), m_settings(settings), m_proxy(std::move(proxy)), m_ui(std::move(ui)) {}

ConnectionControl::SystemProxy ConnectionControl::systemProxy() {
    return SystemProxy{&WinUtil::isProxyEnabled, &WinUtil::disableProxy};
}

void ConnectionControl::setConnecting(bool connecting) {
    if (m_isConnecting == connecting)
        return;
    m_isConnecting = connecting;
    emit isConnectingChanged(connecting);
}

QCoro::Task<> ConnectionControl::offerToDisableProxy(bool startup) {
    if (!co_await m_ui.askDisableProxy(startup))
        co_return;
    try {
        m_proxy.disable();
    } catch (const std::exception&) {
        m_ui.showNotice(QStringLiteral("В доступе отказано"));
    }
}

QCoro::Task<> ConnectionControl::connectVpn() {
    if (m_isConnecting)
        co_return;
    setConnecting(true);
    // Whatever happens below, the button becomes usable again.
    const auto done = qScopeGuard([this] { setConnecting(false); });
    if (m_vpn.isConnected()) {
        try {
            m_vpn.stopVpn();
        } catch (const std::exception&) {
            // already logged
        }
        co_return;
    }
    const bool proxyMode = m_settings.isProxyMode();
    if (proxyMode && m_proxy.isEnabled())
        co_await offerToDisableProxy(false);
    try {
        m_vpn.startVpn();
    } catch (const ArgumentError& e) {
        m_ui.showNotice(QStringLiteral("Ошибка: ") + e.message());
        qDebug().noquote() << QStringLiteral("Ошибка подключения: ") + e.message();
    } catch (const CoreError& e) {
        // The core's own reason for refusing the document.
        m_ui.showNotice(QStringLiteral("Ошибка: ") + e.message());
        qDebug().noquote() << QStringLiteral("Ошибка подключения: ") + e.message();
    } catch (const std::exception&) {
        m_ui.showNotice(QStringLiteral("Ошибка"));
        qDebug().noquote() << QStringLiteral("Ошибка подключения: ") + errorText(std::current_exception());
    }
}

QCoro::Task<> ConnectionControl::checkSystemProxyAtStart() {
    if (m_proxy.isEnabled())
        co_await offerToDisableProxy(true);
}
