#pragma once

#include "dto/Pair.h"
#include "dto/Subscription.h"
#include "storage/ConfigsManager.h"
#include "storage/PreferencesStore.h"
#include "storage/RecordIndex.h"

#include <optional>
#include <vector>

using SubscriptionList = std::vector<Pair<QString, Subscription>>;

// The store of subscriptions: the identifier list under "subscriptions" and each subscription as
// compact JSON under "sub_" + identifier. Removing a subscription removes its configurations first.
class SubscriptionsManager {
public:
    static inline const QString listKey = QStringLiteral("subscriptions");
    static inline const QString entryPrefix = QStringLiteral("sub_");

    SubscriptionsManager(PreferencesStore& store, ConfigsManager& configs);
    static SubscriptionsManager& shared();

    // Saves under id, or under a new identifier when id is empty; returns the identifier used.
    QString encodeSubscription(const QString& id, const Subscription& subscription);
    // None for an empty identifier or when nothing is stored.
    [[nodiscard]] std::optional<Subscription> decodeSubscription(const QString& id);
    // Every stored subscription: those with provider information first, newest first within each
    // group. Listed identifiers without a record are skipped.
    [[nodiscard]] SubscriptionList decodeSubscriptions();
    [[nodiscard]] SubscriptionList getSubscriptions();
    [[nodiscard]] SubscriptionList getSubscriptionsPlus();

    void removeSubscription(const QString& id);
    void removeSubscriptions();

    [[nodiscard]] QStringList decodeSubList();
    void encodeSubList(const QStringList& ids);

    [[nodiscard]] ConfigsManager& configs() { return m_configs; }

private:
    static QString entryKey(const QString& id) { return entryPrefix + id; }

    PreferencesStore& m_store;
    ConfigsManager& m_configs;
    RecordIndex m_index;
};
