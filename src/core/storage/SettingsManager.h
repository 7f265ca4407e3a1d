#pragma once

#include "constants/AppConfig.h"
#include "preference/PreferencesNotifier.h"
#include "storage/PreferencesStore.h"
#include "utils/Errors.h"

#include <QObject>
#include <QVariant>

#include <functional>
#include <optional>

// The application settings: typed values stored as "settings_" + name, mirrored in the observable
// `notifier`. Reads come from memory only; a write goes to the store first and to memory after it.
class SettingsManager : public QObject {
    Q_OBJECT

public:
    static inline const QString keyPrefix = QStringLiteral("settings_");

    using AdminCheck = std::function<bool()>;
    SettingsManager(PreferencesStore& store, AdminCheck isAdmin, QObject* parent = nullptr);

    static SettingsManager& shared();

    [[nodiscard]] PreferencesNotifier& notifier() { return m_notifier; }
    [[nodiscard]] const PreferencesNotifier& notifier() const { return m_notifier; }
    [[nodiscard]] PreferencesStore& store() { return m_store; }

    // Loads every stored setting into the notifier; without administrator rights the connection
    // mode is stored back as "proxy".
    void initSettings();

    template <typename T> [[nodiscard]] std::optional<T> getValue(const QString& name) const;
    template <typename T> [[nodiscard]] T getPreferenceValue(const PreferenceItem<T>& item) const {
        return getValue<T>(item.key).value_or(item.defaultValue);
    }

    // Stores a text, whole number or boolean; any other value is refused with
    // "Unsupported type for key: " + name, and nothing changes.
    void setValue(const QString& name, const QVariant& value);
    void setValue(const QString& name, const PrefValue& value);
    template <typename T> void setPreferenceValue(const PreferenceItem<T>& item, const T& value) {
        setValue(item.key, PrefValue(value));
    }

    [[nodiscard]] bool isProxyMode() const;
    [[nodiscard]] QString getVpnDns() const { return getPreferenceValue(AppConfig::prefVpnDns); }
    [[nodiscard]] QString getRoutingMode() const { return getPreferenceValue(AppConfig::prefRoutingMode); }
    void setVpnMode(const QString& mode) { setPreferenceValue(AppConfig::prefVpnMode, mode); }
    void setVpnDns(const QString& dns) { setPreferenceValue(AppConfig::prefVpnDns, dns); }

    // Removes every application setting; everything outside "settings_" stays.
    void resetSettings();
    // Empties the whole store.
    void hardReset();

signals:
    // A reset has completed: the store holds its defaults again.
    void resetDone();

private:
    PreferencesStore& m_store;
    AdminCheck m_isAdmin;
    PreferencesNotifier m_notifier;
};

template <typename T> std::optional<T> SettingsManager::getValue(const QString& name) const {
    const std::optional<PrefValue> value = m_notifier[name];
    if (!value)
        return std::nullopt;
    if constexpr (std::is_same_v<T, int>) {
        if (const qint64* v = std::get_if<qint64>(&*value))
            return static_cast<int>(*v);
    } else if (const T* v = std::get_if<T>(&*value)) {
        return *v;
    }
    throw TypeError(QStringLiteral("The setting %1 holds a %2").arg(name, PreferencesStore::typeName(*value)));
}
