#include "RoutingModels.h"

#include "utils/Errors.h"

RoutingSettingsModel::RoutingSettingsModel(SettingsStores stores, QObject* parent)
    : QObject(parent), m_stores(stores) {}

void RoutingSettingsModel::load() {
    m_mode = m_stores.settings->getPreferenceValue(AppConfig::prefRoutingMode);
    m_strategy = m_stores.settings->getPreferenceValue(AppConfig::prefRoutingDomainStrategy);
    m_ids = m_stores.rulesets->getRulesetList();
    ++m_generation;
    emit loaded();
}

void RoutingSettingsModel::chooseMode(int position) {
    if (position < 0 || position >= modes.size())
        return;
    m_stores.settings->setPreferenceValue(AppConfig::prefRoutingMode, modes[position]);
    load();
}

void RoutingSettingsModel::chooseDomainStrategy(int position) {
    if (position < 0 || position >= strategies.size())
        return;
    m_stores.settings->setPreferenceValue(AppConfig::prefRoutingDomainStrategy, strategies[position]);
    load();
}

void RoutingSettingsModel::clearUnlocked() {
    for (const QString& id : std::as_const(m_ids)) {
        std::optional<Ruleset> rule;
        try {
            rule = m_stores.rulesets->decodeRuleset(id);
        } catch (const FormatError&) {
            // a record that cannot be read is removed like a missing one
        }
        if (!rule || !rule->locked)
            m_stores.rulesets->removeRuleset(id);
    }
    load();
}

RulesetItemModel::RulesetItemModel(SettingsStores stores, QObject* parent) : QObject(parent), m_stores(stores) {}

void RulesetItemModel::setRuleId(const QString& id) {
    if (id == m_id)
        return;
    m_id = id;
    emit ruleIdChanged();
    load();
}

void RulesetItemModel::load() {
    try {
        m_rule = m_stores.rulesets->decodeRuleset(m_id);
    } catch (const KelmoraError&) {
        m_rule.reset();
    }
    emit loaded();
}

void RulesetItemModel::setEnabled(bool enabled) {
    if (!m_rule)
        return;
    Ruleset changed = *m_rule;
    changed.enabled = enabled;
    m_stores.rulesets->encodeRuleset(m_id, changed);
    load();
}

RoutingEditModel::RoutingEditModel(SettingsStores stores, QObject* parent) : QObject(parent), m_stores(stores) {}

void RoutingEditModel::setRuleId(const QString& id) {
    if (id == m_id)
        return;
    m_id = id;
    emit ruleIdChanged();
}

void RoutingEditModel::load() {
    if (m_status == Status::Ready)
        return; // the form is filled once; later changes are the user's
    try {
        m_rule = m_stores.rulesets->decodeRuleset(m_id).value_or(Ruleset{});
    } catch (...) {
        m_error = QStringLiteral("Ошибка: ") + errorText(std::current_exception());
        m_status = Status::Failed;
        emit statusChanged();
        return;
    }
    m_protocols.clear();
    for (const QString& name : m_rule.protocol.split(QLatin1Char(','), Qt::SkipEmptyParts))
        m_protocols.append(name);
    m_status = Status::Ready;
    emit formChanged();
    emit statusChanged();
}

QString* RoutingEditModel::field(const QString& name) {
    static const QHash<QString, QString Ruleset::*> members{{QStringLiteral("remarks"), &Ruleset::remarks},
                                                            {QStringLiteral("domain"), &Ruleset::domain},
                                                            {QStringLiteral("domainSuffix"), &Ruleset::domainSuffix},
                                                            {QStringLiteral("domainKeyword"), &Ruleset::domainKeyword},
                                                            {QStringLiteral("domainRegex"), &Ruleset::domainRegex},
                                                            {QStringLiteral("ip"), &Ruleset::ip},
                                                            {QStringLiteral("port"), &Ruleset::port},
                                                            {QStringLiteral("geosite"), &Ruleset::geosite},
                                                            {QStringLiteral("geoip"), &Ruleset::geoip}};
    const auto member = members.value(name, nullptr);
    return member == nullptr ? nullptr : &(m_rule.*member);
}

QString RoutingEditModel::text(const QString& name) const {
    QString* value = const_cast<RoutingEditModel*>(this)->field(name);
    return value == nullptr ? QString() : *value;
}

void RoutingEditModel::setText(const QString& name, const QString& value) {
    if (QString* target = field(name))
        *target = value;
}

void RoutingEditModel::chooseNetwork(int position) {
    if (position < 0 || position >= networks.size())
        return;
    m_rule.network = networks[position];
    emit formChanged();
}

void RoutingEditModel::chooseOutbound(int position) {
    if (position < 0 || position >= outbounds.size())
        return;
    m_rule.outbound = outbounds[position];
    emit formChanged();
}

void RoutingEditModel::setEnabled(bool enabled) {
    m_rule.enabled = enabled;
    emit formChanged();
}

void RoutingEditModel::setLocked(bool locked) {
    m_rule.locked = locked;
    emit formChanged();
}

void RoutingEditModel::setProtocol(const QString& name, bool chosen) {
    if (chosen && !m_protocols.contains(name))
        m_protocols.append(name);
    else if (!chosen)
        m_protocols.removeAll(name);
    emit formChanged();
}

QString RoutingEditModel::save() {
    const bool anyMatch = std::any_of(matchFields.begin(), matchFields.end(),
                                      [this](const QString& name) { return !text(name).isEmpty(); });
    if (m_rule.remarks.isEmpty() || !anyMatch)
        return QStringLiteral("Нужно заполнить");
    Ruleset rule = m_rule;
    rule.protocol = m_protocols.join(QLatin1Char(','));
    m_stores.rulesets->encodeRuleset(m_id, rule);
    return {};
}

void RoutingEditModel::remove() {
    m_stores.rulesets->removeRuleset(m_id);
}
