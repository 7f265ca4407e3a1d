#include "storage/SubscriptionsManager.h"

#include "TestSupport.h"
#include "singbox/models/outbound/TrojanOutbound.h"
#include "utils/Errors.h"

#include <gtest/gtest.h>

namespace {

Subscription subscription(const QString& remarks, qint64 addedTime, bool withProvider = false) {
    Subscription s;
    s.remarks = remarks;
    s.url = QStringLiteral("https://example.com/") + remarks;
    s.addedTime = addedTime;
    if (withProvider)
        s.domainInfo = DomainInfo{.id = QStringLiteral("7"), .name = QStringLiteral("P")};
    return s;
}

Configuration config(const QString& subscriptionId) {
    auto outbound = std::make_unique<TrojanOutbound>();
    outbound->tag = QStringLiteral("main");
    return Configuration(EConfigType::TROJAN, QStringLiteral("t"), std::move(outbound), subscriptionId);
}

QStringList names(const SubscriptionList& list) {
    QStringList result;
    for (const auto& pair : list)
        result.append(pair.second.remarks);
    return result;
}

struct Fixture {
    TempStore temp;
    PreferencesStore& store = temp.store();
    ConfigsManager configs{store};
    SubscriptionsManager subscriptions{store, configs};
};

} // namespace

TEST(SubscriptionsManagerTest, SavesListsAndOrdersProvidersFirstThenNewestFirst) {
    Fixture f;
    EXPECT_TRUE(f.subscriptions.decodeSubList().isEmpty());
    EXPECT_TRUE(f.subscriptions.decodeSubscriptions().empty());

    const QString old = f.subscriptions.encodeSubscription(QString(), subscription(QStringLiteral("old"), 100));
    f.subscriptions.encodeSubscription(QString(), subscription(QStringLiteral("plus"), 50, true));
    f.subscriptions.encodeSubscription(QString(), subscription(QStringLiteral("new"), 300));
    EXPECT_EQ(names(f.subscriptions.decodeSubscriptions()),
              (QStringList{QStringLiteral("plus"), QStringLiteral("new"), QStringLiteral("old")}));
    EXPECT_EQ(names(f.subscriptions.getSubscriptions()), (QStringList{QStringLiteral("new"), QStringLiteral("old")}));
    EXPECT_EQ(names(f.subscriptions.getSubscriptionsPlus()), QStringList{QStringLiteral("plus")});

    // Saving under an existing identifier overwrites the record and leaves the list alone.
    Subscription changed = *f.subscriptions.decodeSubscription(old);
    changed.lastUpdated = 42;
    EXPECT_EQ(f.subscriptions.encodeSubscription(old, changed), old);
    EXPECT_EQ(f.subscriptions.decodeSubList().size(), 3);
    EXPECT_EQ(f.subscriptions.decodeSubscription(old)->lastUpdated, 42);
    EXPECT_EQ(f.store.getString(QStringLiteral("sub_") + old), changed.toJsonText());
    EXPECT_FALSE(f.subscriptions.decodeSubscription(QString()).has_value());

    // A listed identifier without a record is skipped; a damaged record fails the listing.
    f.subscriptions.encodeSubList(f.subscriptions.decodeSubList() << QStringLiteral("missing"));
    EXPECT_EQ(f.subscriptions.decodeSubscriptions().size(), 3u);
    f.store.setString(QStringLiteral("sub_") + old, QStringLiteral(R"({"remarks":"no interval"})"));
    EXPECT_THROW((void)f.subscriptions.decodeSubscriptions(), FormatError);
}

TEST(SubscriptionsManagerTest, RemovingASubscriptionRemovesItsConfigurationsAndTheirSelection) {
    Fixture f;
    const QString a = f.subscriptions.encodeSubscription(QString(), subscription(QStringLiteral("a"), 1));
    const QString b = f.subscriptions.encodeSubscription(QString(), subscription(QStringLiteral("b"), 2));
    const QString own = f.configs.encodeConfig(QString(), config(QString()));
    f.configs.encodeConfig(QString(), config(b));
    f.configs.encodeConfig(QString(), config(a));
    const QString selectedOfA = f.configs.encodeConfig(QString(), config(a));

    f.subscriptions.removeSubscription(a);
    EXPECT_EQ(f.configs.decodeConfigList().size(), 2);
    EXPECT_EQ(f.configs.selectedConfigNotifier(), QStringLiteral("-"));
    EXPECT_FALSE(f.store.contains(QStringLiteral("config_") + selectedOfA));
    EXPECT_FALSE(f.store.contains(QStringLiteral("sub_") + a));
    EXPECT_EQ(f.subscriptions.decodeSubList(), QStringList{b});

    f.subscriptions.removeSubscriptions();
    EXPECT_EQ(f.store.getString(QStringLiteral("subscriptions")), QStringLiteral("[]"));
    EXPECT_EQ(f.configs.decodeConfigList(), QStringList{own});
}
