#include "SettingsScreenModels.h"

#include "log/LogUtil.h"
#include "singbox/SingboxService.h"
#include "singbox/models/dns/SingBoxDnsServer.h"
#include "subscription/DeviceUtil.h"
#include "utils/Errors.h"
#include "utils/Utils.h"
#include "utils/SystemUtil.h"

SettingsInfoModel::SettingsInfoModel(SettingsStores stores, QObject* parent) : QObject(parent), m_stores(stores) {}

QString SettingsInfoModel::communityUrl() const {
    return m_stores.settings->getPreferenceValue(AppConfig::prefCommunityUrl);
}
QString SettingsInfoModel::donateUrl() const {
    return m_stores.settings->getPreferenceValue(AppConfig::prefDonateUrl);
}
QString SettingsInfoModel::howToConnectUrl() const {
    return m_stores.settings->getPreferenceValue(AppConfig::prefHowToConnectUrl);
}
QString SettingsInfoModel::sponsorUrl() const {
    return m_stores.settings->getPreferenceValue(AppConfig::prefSponsorUrl);
}
QString SettingsInfoModel::sponsorCaption() const {
    return m_stores.settings->getPreferenceValue(AppConfig::prefSponsorCaption);
}

void SettingsInfoModel::load() {
    m_version = Utils::getCurrentVersion();
    try {
        m_deviceId = DeviceUtil::getDeviceId();
    } catch (...) {
        LogUtil::addAppLogError(errorText(std::current_exception()));
    }
    emit changed();
}

void SettingsInfoModel::loadCoreVersion() {
    SingboxService& core = SingboxService::shared();
    // "-" when the core cannot answer, so the row never keeps "?" for good.
    QString version = QStringLiteral("-");
    try {
        // The tab may be drawn before the start-up timer loads the core; whoever asks first loads it.
        core.initLibrary();
        if (core.isLoaded())
            version = core.getSingBoxVersion();
    } catch (...) {
        LogUtil::addAppLogError(errorText(std::current_exception()));
    }
    m_coreVersion = version;
    emit changed();
}

TrafficSettingsModel::TrafficSettingsModel(QObject* parent)
    : TrafficSettingsModel(SettingsStores::shared(), &Utils::isAdmin, parent) {}

TrafficSettingsModel::TrafficSettingsModel(SettingsStores stores, AdminCheck isAdmin, QObject* parent)
    : QObject(parent), m_stores(stores), m_isAdmin(std::move(isAdmin)) {
    connect(&m_stores.settings->notifier(), &PreferencesNotifier::changed, this, &TrafficSettingsModel::changed);
}

QString TrafficSettingsModel::dns() const {
    return m_stores.settings->getVpnDns();
}

QString TrafficSettingsModel::modeText() const {
    return m_stores.settings->getPreferenceValue(AppConfig::prefVpnMode) == QStringLiteral("proxy") ? modeOptions[0]
                                                                                                    : modeOptions[1];
}

QString TrafficSettingsModel::setDns(const QString& text) {
    const QString problem = SingBoxDnsServer::addressProblem(text);
    if (problem.isEmpty())
        m_stores.settings->setVpnDns(text);
    return problem;
}

bool TrafficSettingsModel::dnsThroughVpn() const {
    return m_stores.settings->getPreferenceValue(AppConfig::prefVpnDnsThroughVpn);
}

void TrafficSettingsModel::toggleDnsThroughVpn() {
    m_stores.settings->setPreferenceValue(AppConfig::prefVpnDnsThroughVpn, !dnsThroughVpn());
}

bool TrafficSettingsModel::killSwitch() const {
    return m_stores.settings->getPreferenceValue(AppConfig::prefVpnKillSwitch);
}

void TrafficSettingsModel::toggleKillSwitch() {
    m_stores.settings->setPreferenceValue(AppConfig::prefVpnKillSwitch, !killSwitch());
}

bool TrafficSettingsModel::chooseMode(int position) {
    if (position == 0) {
        m_stores.settings->setVpnMode(QStringLiteral("proxy"));
        return true;
    }
    if (position != 1)
        return true;
    if (!m_isAdmin())
        return false;
    m_stores.settings->setVpnMode(QStringLiteral("tunnel"));
    return true;
}

AppSettingsModel::AppSettingsModel(SettingsStores stores, QObject* parent) : QObject(parent), m_stores(stores) {
    connect(&m_stores.settings->notifier(), &PreferencesNotifier::changed, this,
            &AppSettingsModel::savePositionChanged);
}

bool AppSettingsModel::savePosition() const {
    return m_stores.settings->getPreferenceValue(AppConfig::prefAppSavePosition);
}

void AppSettingsModel::load() {
    m_autoStart = SystemUtil::isAutoStartEnabled();
    emit autoStartChanged();
}

QString AppSettingsModel::toggleAutoStart() {
    try {
        SystemUtil::setAutoStart(!m_autoStart);
    } catch (const KelmoraError& error) {
        LogUtil::addAppLogError(error.message());
        return QStringLiteral("В доступе отказано");
    }
    load();
    return {};
}

void AppSettingsModel::toggleSavePosition() {
    m_stores.settings->setPreferenceValue(AppConfig::prefAppSavePosition, !savePosition());
}
