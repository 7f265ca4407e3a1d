#include "SubSettingsModel.h"

#include "storage/SettingsManager.h"
#include "subscription/SubscriptionUpdater.h"
#include "utils/Async.h"

SubSettingsModel::SubSettingsModel(QObject* parent)
    : SubSettingsModel(SettingsManager::shared(), SubscriptionUpdater::shared(), parent) {}

SubSettingsModel::SubSettingsModel(SettingsManager& settings, SubscriptionUpdater& updater, QObject* parent)
    : QObject(parent), m_settings(settings), m_updater(updater) {
    connect(&m_settings.notifier(), &PreferencesNotifier::changed, this, &SubSettingsModel::changed);
}

bool SubSettingsModel::autoUpdate() const {
    bool value = true;
    runGuarded([&] { value = m_settings.getPreferenceValue(AppConfig::prefAutoUpdateSubscription); });
    return value;
}

QString SubSettingsModel::interval() const {
    QString value;
    runGuarded([&] { value = m_settings.getPreferenceValue(AppConfig::prefAutoUpdateInterval); });
    return value;
}

void SubSettingsModel::toggleAutoUpdate() {
    runGuarded([this] {
        const bool enabled = !autoUpdate();
        m_settings.setPreferenceValue(AppConfig::prefAutoUpdateSubscription, enabled);
        if (enabled)
            m_updater.start();
        else
            m_updater.stop();
    });
}

void SubSettingsModel::submitInterval(const QString& text) {
    bool ok = false;
    const qint64 minutes = text.toLongLong(&ok, 10);
    if (!ok || minutes <= 14)
        return;
    runGuarded([&] {
        m_settings.setPreferenceValue(AppConfig::prefAutoUpdateInterval, text);
        m_updater.start();
    });
}
