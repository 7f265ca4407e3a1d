#include "DirectSettingsModel.h"

#include "log/LogUtil.h"
#include "utils/Errors.h"

#include <QVariantMap>

DirectSettingsModel::DirectSettingsModel(SettingsStores stores, QObject* parent) : QObject(parent), m_stores(stores) {}

DirectSettingsModel::~DirectSettingsModel() {
    try {
        leave();
    } catch (...) {
        LogUtil::addAppLogError(errorText(std::current_exception()));
    }
}

void DirectSettingsModel::load() {
    m_mode = m_stores.settings->getRoutingMode();
    m_domains = m_stores.direct->decodeDomainRulesetList();
    m_services = m_stores.direct->decodeServiceRulesetList();
    m_loaded = true;
    emit loaded();
    emit changed();
}

void DirectSettingsModel::setDomainEnabled(int index, bool enabled) {
    if (index < 0 || index >= static_cast<int>(m_domains.size()))
        return;
    m_domains[static_cast<size_t>(index)].enabled = enabled;
    emit changed();
}

void DirectSettingsModel::setServiceEnabled(int index, bool enabled) {
    if (index < 0 || index >= static_cast<int>(m_services.size()))
        return;
    m_services[static_cast<size_t>(index)].enabled = enabled;
    emit changed();
}

void DirectSettingsModel::leave() {
    // Lists that were never read are not written: an empty list would replace the stored one.
    if (m_left || !m_loaded)
        return;
    m_left = true;
    m_stores.direct->encodeDomainRulesetList(m_domains);
    m_stores.direct->encodeServiceRulesetList(m_services);
}

QVariantList DirectSettingsModel::rows(const std::vector<Ruleset>& list) {
    QVariantList result;
    for (const Ruleset& rule : list)
        result.append(
            QVariantMap{{QStringLiteral("remarks"), rule.remarks}, {QStringLiteral("enabled"), rule.enabled}});
    return result;
}
