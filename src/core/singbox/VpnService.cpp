#include "VpnService.h"

#include "singbox/SingboxService.h"
#include "singbox/VpnConfigService.h"
#include "storage/ConfigsManager.h"
#include "utils/Errors.h"

#include <QDebug>

VpnService::VpnService(ConfigsManager& configs, VpnConfigService& generator, SingboxService& core, QObject* parent)
    : QObject(parent), m_configs(configs), m_generator(generator), m_core(core) {}

VpnService& VpnService::shared() {
    static VpnService service(ConfigsManager::shared(), VpnConfigService::shared(), SingboxService::shared());
    return service;
}

void VpnService::startVpn() {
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

void VpnService::stopVpn() {
    try {
        m_core.stop();
    } catch (const std::exception&) {
        qDebug().noquote() << QStringLiteral("Ошибка при отключении VPN: ") + errorText(std::current_exception());
        throw;
    }
}

bool VpnService::isConnected() const { return m_core.isConnected(); }

void VpnService::stopBeforeExit() {
    if (m_core.isConnected())
        m_core.stop();
}
