#include "ConnectionControl.h"

#include "singbox/SingboxService.h"
#include "singbox/VpnConfigService.h"
#include "storage/ConfigsManager.h"
#include "storage/SettingsManager.h"
#include "utils/Errors.h"
#include "utils/SystemUtil.h"

#include "KillSwitch.h"

#include <QDebug>
#include <QScopeGuard>

ConnectionControl::ConnectionControl(ConfigsManager& configs, VpnConfigService& generator, SingboxService& core,
                                     SettingsManager& settings, SystemProxy proxy, Ui ui, QObject* parent)
    : QObject(parent), m_configs(configs), m_generator(generator), m_core(core), m_settings(settings),
      m_proxy(std::move(proxy)), m_ui(std::move(ui)) {
    connect(&m_core, &SingboxService::connectedChanged, this, &ConnectionControl::connectedChanged);
}

ConnectionControl::~ConnectionControl() = default;

bool ConnectionControl::isConnected() const {
    return m_core.isConnected();
}

platform::KillSwitch& ConnectionControl::killSwitch() {
    if (!m_killSwitch)
        m_killSwitch = std::make_unique<platform::KillSwitch>(m_core.workingDirectory().toStdString());
    return *m_killSwitch;
}

bool ConnectionControl::blockLeftBehind() const {
    return platform::KillSwitch::leftBehind(m_core.workingDirectory().toStdString());
}

QString ConnectionControl::releaseLeftBehindBlock() {
    if (!blockLeftBehind())
        return {};
    std::string error;
    if (!killSwitch().release(error))
        throw CoreError(QString::fromStdString(error));
    qInfo().noquote() << blockRemovedNotice;
    return blockRemovedNotice;
}

void ConnectionControl::releaseBlock() {
    if (!m_killSwitch || !m_killSwitch->held())
        return;
    std::string error;
    if (!m_killSwitch->release(error))
        qWarning().noquote() << QString::fromStdString(error);
}

void ConnectionControl::loadCore() {
    m_core.initLibrary();
}

void ConnectionControl::startVpn() {
    try {
        const std::optional<Configuration> configuration = m_configs.getSelectedConfiguration();
        if (!configuration)
            throw ArgumentError(QStringLiteral("Кофигурация не выбрана"));
        m_core.start(m_generator.updateConfig(*configuration));
        if (!m_settings.isProxyMode() && m_settings.getPreferenceValue(AppConfig::prefVpnKillSwitch)) {
            std::string error;
            if (!killSwitch().engage(error)) {
                m_core.stop();
                throw CoreError(QString::fromStdString(error));
            }
        } else {
            releaseBlock();
            try {
                releaseLeftBehindBlock();
            } catch (const std::exception&) {
                qWarning().noquote() << errorText(std::current_exception());
            }
        }
    } catch (const std::exception&) {
        qDebug().noquote() << QStringLiteral("Ошибка при подключении VPN: ") + errorText(std::current_exception());
        throw;
    }
}

void ConnectionControl::stopVpn() {
    try {
        m_core.stop();
        releaseBlock();
    } catch (const std::exception&) {
        qDebug().noquote() << QStringLiteral("Ошибка при отключении VPN: ") + errorText(std::current_exception());
        throw;
    }
}

void ConnectionControl::stopBeforeExit() {
    if (m_core.isConnected())
        m_core.stop();
    releaseBlock();
    try {
        if (const QString line = releaseLeftBehindBlock(); !line.isEmpty())
            notify(line);
    } catch (const std::exception&) {
        qWarning().noquote() << errorText(std::current_exception());
    }
}

QString ConnectionControl::refusalNotice(const QString& coreText) {
    struct Known {
        const char* words; // in the core's text
        const char* notice;
    };
    static constexpr Known known[] = {
        {"wintun.dll was not found", "Ошибка: для режима \"Туннель\" нужен wintun.dll в папке программы"},
        {"lacks the Wintun entries", "Ошибка: wintun.dll в папке программы не подходит, нужен Wintun 0.14 или новее"},
        {"ddress already in use", "Ошибка: порт прокси занят другой программой"},
        {"ccess denied", "Ошибка: в доступе отказано"},
        {"ermission denied", "Ошибка: в доступе отказано"},
        {"tun:", "Ошибка: не удалось создать туннель"},
    };
    for (const Known& entry : known) {
        if (coreText.contains(QLatin1String(entry.words)))
            return QString::fromUtf8(entry.notice);
    }
    return QStringLiteral("Ошибка: ядро не приняло конфигурацию (подробности в журнале)");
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
    if (!proxyMode && m_ui.provideTunDriver && !co_await m_ui.provideTunDriver())
        co_return;
    try {
        startVpn();
    } catch (const ArgumentError& e) {
        notify(QStringLiteral("Ошибка: ") + e.message());
        qDebug().noquote() << QStringLiteral("Ошибка подключения: ") + e.message();
    } catch (const CoreError& e) {
        // The core's own reason for refusing the document, in its words, goes to the log.
        notify(refusalNotice(e.message()));
        qDebug().noquote() << QStringLiteral("Ошибка подключения: ") + e.message();
    } catch (const std::exception&) {
        notify(QStringLiteral("Ошибка"));
        qDebug().noquote() << QStringLiteral("Ошибка подключения: ") + errorText(std::current_exception());
    }
}

QCoro::Task<> ConnectionControl::checkSystemProxyAtStart() {
    if (blockLeftBehind()) {
        qInfo().noquote() << blockLeftBehindNotice;
        notify(blockLeftBehindNotice);
    }
    if (m_proxy.isEnabled())
        co_await offerToDisableProxy(true);
}
