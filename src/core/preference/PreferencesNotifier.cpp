#include "PreferencesNotifier.h"

std::optional<PrefValue> PreferencesNotifier::operator[](const QString& name) const {
    const auto it = m_map.constFind(name);
    if (it == m_map.constEnd())
        return std::nullopt;
    return *it;
}

QVariantMap PreferencesNotifier::toVariantMap() const {
    QVariantMap map;
    for (auto it = m_map.cbegin(); it != m_map.cend(); ++it)
        map.insert(it.key(), std::visit([](const auto& v) { return QVariant::fromValue(v); }, it.value()));
    return map;
}

void PreferencesNotifier::setValue(Map map) {
    m_map = std::move(map);
    emit changed();
}

void PreferencesNotifier::update(const QString& name, const PrefValue& value) {
    // In place: a copy of the whole map for each change made a run of writes quadratic. Readers that
    // kept an earlier map keep it unchanged (implicit sharing detaches on this insert).
    m_map.insert(name, value);
    emit changed();
}
