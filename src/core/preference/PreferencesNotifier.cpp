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
    Map copy = m_map;
    copy.insert(name, value);
    setValue(std::move(copy));
}
