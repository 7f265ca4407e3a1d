#include "SubscriptionsManager.h"

#include "utils/Utils.h"

#include <QSet>
#include <algorithm>

SubscriptionsManager::SubscriptionsManager(PreferencesStore& store, ConfigsManager& configs)
    : m_store(store), m_configs(configs), m_index(store, listKey) {}

SubscriptionsManager& SubscriptionsManager::shared() {
    static SubscriptionsManager manager(PreferencesStore::shared(), ConfigsManager::shared());
    return manager;
}

QString SubscriptionsManager::encodeSubscription(const QString& id, const Subscription& subscription) {
    const QString used = id.isEmpty() ? Utils::getUuid() : id;
    const QString text = subscription.toJsonText();
    auto transaction = m_store.transaction();
    m_store.setString(entryKey(used), text);
    if (id.isEmpty() || !m_index.contains(id))
        m_index.append(used);
    transaction.commit();
    return used;
}

std::optional<Subscription> SubscriptionsManager::decodeSubscription(const QString& id) {
    if (id.isEmpty())
        return std::nullopt;
    const std::optional<QString> text = m_store.getString(entryKey(id));
    if (!text)
        return std::nullopt;
    return Subscription::fromJsonText(*text);
}

SubscriptionList SubscriptionsManager::decodeSubscriptions() {
    SubscriptionList list;
    const QStringList ids = m_index.ids();
    for (const QString& id : ids) {
        if (std::optional<Subscription> subscription = decodeSubscription(id))
            list.push_back({id, std::move(*subscription)});
    }
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        const bool aPlus = a.second.domainInfo.has_value();
        const bool bPlus = b.second.domainInfo.has_value();
        if (aPlus != bPlus)
            return aPlus;
        return a.second.addedTime > b.second.addedTime;
    });
    return list;
}

SubscriptionList SubscriptionsManager::getSubscriptions() {
    SubscriptionList list = decodeSubscriptions();
    std::erase_if(list, [](const auto& pair) { return pair.second.domainInfo.has_value(); });
    return list;
}

SubscriptionList SubscriptionsManager::getSubscriptionsPlus() {
    SubscriptionList list = decodeSubscriptions();
    std::erase_if(list, [](const auto& pair) { return !pair.second.domainInfo.has_value(); });
    return list;
}

void SubscriptionsManager::removeSubscription(const QString& id) {
    if (id.isEmpty())
        return;
    auto transaction = m_store.transaction();
    for (const auto& pair : m_configs.getSubConfigurations(id))
        m_configs.removeConfig(pair.first);
    m_store.remove(entryKey(id));
    m_index.removeFirst(id);
    transaction.commit();
}

void SubscriptionsManager::removeSubscriptions() {
    auto transaction = m_store.transaction();
    const QStringList ids = m_index.ids();
    const QSet<QString> owners(ids.cbegin(), ids.cend());
    // One pass over the configurations for all subscriptions at once.
    for (const QString& configId : m_configs.decodeConfigList()) {
        const std::optional<Configuration> configuration = m_configs.decodeConfig(configId);
        if (configuration && !configuration->subscriptionId.isEmpty() && owners.contains(configuration->subscriptionId))
            m_configs.removeConfig(configId);
    }
    for (const QString& id : ids)
        m_store.remove(entryKey(id));
    m_index.assign({});
    transaction.commit();
}

QStringList SubscriptionsManager::decodeSubList() {
    return m_index.ids();
}

void SubscriptionsManager::encodeSubList(const QStringList& ids) {
    m_index.assign(ids);
}
