#pragma once

#include "storage/PreferencesStore.h"

#include <QHash>
#include <QObject>
#include <QVariantMap>

#include <optional>

// The observable map of application settings (name without the "settings_" prefix -> value).
// Every change replaces the map and emits changed() exactly once.
class PreferencesNotifier : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap value READ toVariantMap NOTIFY changed)

public:
    using Map = QHash<QString, PrefValue>;

    [[nodiscard]] std::optional<PrefValue> operator[](const QString& name) const;
    [[nodiscard]] const Map& value() const { return m_map; }
    [[nodiscard]] QVariantMap toVariantMap() const;

    void setValue(Map map);
    void update(const QString& name, const PrefValue& value);

signals:
    void changed();

private:
    Map m_map;
};
