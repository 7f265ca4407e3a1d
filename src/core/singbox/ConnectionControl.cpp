#include "ConnectionControl.h"

#include "singbox/SingboxService.h"
#include "singbox/VpnConfigService.h"
#include "storage/ConfigsManager.h"
#include "storage/SettingsManager.h"
#include "utils/Errors.h"
#include "utils/SystemUtil.h"

#include <QDebug>
#include <QScopeGuard>

ConnectionControl::ConnectionControl(ConfigsManager& configs, VpnConfigService& generator, SingboxService& core,
                                     SettingsManager& settings, SystemProxy proxy, Ui ui, QObject* parent)
    : QObject(parent), m_configs(configs), m_generator(generator), m_core(core), m_settings(settings),
      m_proxy(std::move(proxy)), m_ui(std::move(ui)) {
    connect(&m_core, &SingboxService::connectedChanged, this, &ConnectionControl::connectedChanged);
}

bool ConnectionControl::isConnected() const { return m_core.isConnected(); }

void ConnectionControl::loadCore() { m_core.initLibrary(); }

void ConnectionControl::startVpn() {
    try {
        const std::optional<Configuration> configuration = m_configs.getSelectedConfiguration();
        if (!configuration)
            throw ArgumentError(QStringLiteral("Кофигурация не выбрана"));
        m_core.start(m_generator.updateConfig(*configuration));
    } catch (const std::exception&) {
        qDebug().noquote() << QStringLiteral("Ошибка при подключении VPN: ") + errorText(std::current_exception());
        throw;
    }
}

void ConnectionControl::stopVpn() {
    try {
        m_core.stop();
    } catch (const std::exception&) {
        qDebug().noquote() << QStringLiteral("Ошибка при отключении VPN: ") + errorText(std::current_exception());
        throw;
    }
}

void ConnectionControl::stopBeforeExit() {
    if (m_core.isConnected())
        m_core.stop();
}

void ConnectionControl::notify(const QString& text) const {
    if (m_ui.showNotice)
        m_ui.showNotice(text);
}

ConnectionControl::SystemProxy ConnectionControl::systemProxy() {
    return SystemProxy{&SystemUtil::isProxyEnabled, &SystemUtil::disableProxy};
}

void ConnectionControl::setConnecting(bool connecting) {
    if (m_isConnecting == connecting)
        return;
    m_isConnecting = connecting;
    emit isConnectingChanged(connecting);
}

QCoro::Task<> ConnectionControl::offerToDisableProxy(bool startup) {
    if (!m_ui.askDisableProxy || !co_await m_ui.askDisableProxy(startup))
        co_return;
    try {
        m_proxy.disable();
    } catch (const std::exception&) {
        notify(QStringLiteral("В доступе отказано"));
    }
}

QCoro::Task<> ConnectionControl::connectVpn() {
    if (m_isConnecting)
        co_return;
    setConnecting(true);
    // Whatever happens below, the button becomes usable again.
    const auto done = qScopeGuard([this] { setConnecting(false); });
    if (isConnected()) {
        try {
            stopVpn();
        } catch (const std::exception&) {
            // already logged
        }
        co_return;
    }
    const bool proxyMode = m_settings.isProxyMode();
    if (proxyMode && m_proxy.isEnabled())
        co_await offerToDisableProxy(false);
    try {
        startVpn();
    } catch (const ArgumentError& e) {
        notify(QStringLiteral("Ошибка: ") + e.message());
        qDebug().noquote() << QStringLiteral("Ошибка подключения: ") + e.message();
    } catch (const CoreError& e) {
        // The core's own reason for refusing the document.
        notify(QStringLiteral("Ошибка: ") + e.message());
        qDebug().noquote() << QStringLiteral("Ошибка подключения: ") + e.message();
    } catch (const std::exception&) {
        notify(QStringLiteral("Ошибка"));
        qDebug().noquote() << QStringLiteral("Ошибка подключения: ") + errorText(std::current_exception());
    }
}

QCoro::Task<> ConnectionControl::checkSystemProxyAtStart() {
    if (m_proxy.isEnabled())
        co_await offerToDisableProxy(true);
}
