#include "SettingsManager.h"

#include "utils/Utils.h"

SettingsManager::SettingsManager(PreferencesStore& store, AdminCheck isAdmin, QObject* parent)
    : QObject(parent), m_store(store), m_isAdmin(std::move(isAdmin)) {}

SettingsManager& SettingsManager::shared() {
    static SettingsManager manager(PreferencesStore::shared(), &Utils::isAdmin);
    return manager;
}

void SettingsManager::initSettings() {
    PreferencesNotifier::Map map;
    const QStringList keys = m_store.keys(keyPrefix);
    for (const QString& key : keys) {
        if (key.startsWith(keyPrefix))
            map.insert(key.mid(keyPrefix.size()), *m_store.value(key));
    }
    const auto stored = map.constFind(AppConfig::prefVpnMode.key);
    const std::optional<PrefValue> mode =
        stored == map.cend() ? std::nullopt : std::optional<PrefValue>(stored.value());
    m_notifier.setValue(std::move(map));
    // Written only when another mode is stored (none stored reads as "proxy" already), so that a start
    // on a read-only store still starts.
    if (mode && *mode != PrefValue(QStringLiteral("proxy")) && !m_isAdmin())
        setPreferenceValue(AppConfig::prefVpnMode, QStringLiteral("proxy"));
}

void SettingsManager::setValue(const QString& name, const PrefValue& value) {
    m_store.set(keyPrefix + name, value);
    m_notifier.update(name, value);
}

void SettingsManager::setValue(const QString& name, const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::QString:
        return setValue(name, PrefValue(value.toString()));
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return setValue(name, PrefValue(value.toLongLong()));
    case QMetaType::Bool:
        return setValue(name, PrefValue(value.toBool()));
    default:
        throw ArgumentError(QStringLiteral("Unsupported type for key: ") + name);
    }
}

bool SettingsManager::isProxyMode() const {
    return getPreferenceValue(AppConfig::prefVpnMode) == QStringLiteral("proxy");
}

void SettingsManager::resetSettings() {
    {
        auto transaction = m_store.transaction();
        const QStringList keys = m_store.keys(keyPrefix);
        for (const QString& key : keys) {
            if (key.startsWith(keyPrefix))
                m_store.remove(key);
        }
        // Explicitly: a commit that fails in the destructor could not tell anyone.
        transaction.commit();
    }
    initSettings();
    emit resetDone();
}

void SettingsManager::hardReset() {
    m_store.clear();
    initSettings();
    emit resetDone();
}
