#pragma once

#include "dto/Subscription.h"
#include "storage/ConfigsManager.h"
#include "storage/SubscriptionsManager.h"

#include <QAbstractListModel>
#include <QHash>
#include <QSet>
#include <QQmlEngine>

#include <functional>
#include <vector>

// The rows of the connection screen's list, below its fixed head: each subscription with provider
// information as a card (its head row, one row per configuration, its end row), then the card of
// stand-alone configurations ("КОНФИГУРАЦИИ"), then the plain subscriptions the same way. One flat
// list, so that the view creates only the rows on screen, however many configurations there are.
// A configuration row holds only what it shows (its header); the record itself is read when it is
// opened. Until the lists are first read, the card of stand-alone configurations holds one row that
// says so ("loading").
class ConnectionRows : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the connection screen's model")
    Q_PROPERTY(int configurationCount READ configurationCount NOTIFY changed)
    Q_PROPERTY(int subscriptionCount READ subscriptionCount NOTIFY changed)
    Q_PROPERTY(int subscriptionPlusCount READ subscriptionPlusCount NOTIFY changed)
    Q_PROPERTY(bool loaded READ loaded NOTIFY changed)

public:
    // Shown to QML by name: "subscription", "subscriptionEnd", "configsTitle", "configsEnd", "config",
    // "loading".
    enum class Kind { SubscriptionHead, SubscriptionEnd, ConfigsTitle, ConfigsEnd, Config, Loading };
    enum Role {
        KindRole = Qt::UserRole + 1,
        IdRole,  // the configuration's or the subscription's identifier
        GapRole, // space above the row
        RemarksRole,
        TypeNameRole,
        SelectedRole,
        DividerRole, // a configuration row under another one
        TitleRole,   // subscription: provider name or remarks
        LogoRole,
        HasProviderRole,
        TrafficTextRole, // "" without traffic
        FractionRole,
        ExpiryTextRole, // "" without expiry
        ExpiredRole,
        AnnounceRole, // styled text, "" without announcement
        AnnounceUrlRole,
        LastUpdateRole,
        HasConfigsRole, // the card has configuration rows
    };

    explicit ConnectionRows(QObject* parent = nullptr);

    // Replaces every row.
    void reset(ConfigHeaderList configurations, SubscriptionList subscriptionsPlus, SubscriptionList subscriptions,
               std::vector<ConfigHeaderList> subscriptionConfigs);
    // Redraws the rows of the previous and the new selection.
    void setSelected(const QString& id);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] int configurationCount() const { return int(m_configurations.size()); }
    [[nodiscard]] int subscriptionCount() const { return int(m_subscriptions.size()); }
    [[nodiscard]] int subscriptionPlusCount() const { return int(m_subscriptionsPlus.size()); }
    [[nodiscard]] bool loaded() const { return m_loaded; }
    [[nodiscard]] const ConfigHeaderList& configurations() const { return m_configurations; }
    [[nodiscard]] const SubscriptionList& subscriptions() const { return m_subscriptions; }
    [[nodiscard]] const SubscriptionList& subscriptionsPlus() const { return m_subscriptionsPlus; }
    // The row of a configuration or a subscription's head, -1 when there is none.
    // A search through the rows: it is asked when the selection changes or the rows are replaced, rarely
    // enough that an index of every identifier would cost more to build than all the searches.
    Q_INVOKABLE int rowOf(const QString& id) const;
    // The row of the selected configuration, -1 when it is not in the lists.
    Q_INVOKABLE int selectedRow() const { return rowOf(m_selected); }
    // Every configuration on the screen, in row order.
    Q_INVOKABLE QStringList configIds() const;
    // The configurations of one subscription's card ("": the card "КОНФИГУРАЦИИ"), in row order.
    Q_INVOKABLE QStringList cardConfigIds(const QString& subscriptionId) const;

    // How cards sorted by sortCard order their rows: ascending rank, ties in list order.
    using Rank = std::function<qint64(const QString& id)>;
    void setRank(Rank rank) { m_rank = std::move(rank); }
    // Orders one card's configuration rows by rank now and after every reload of the lists.
    Q_INVOKABLE void sortCard(const QString& subscriptionId);

signals:
    void changed();

private:
    struct Row {
        Kind kind;
        int group; // subscription: index into m_allSubscriptions; configuration: its list (-1 stand-alone)
        int index; // configuration: index in its list
        int gap;
        bool divider;
    };
    [[nodiscard]] const ConfigHeader& configOf(const Row& row) const;
    void addSubscriptionCard(int group, int gap);
    // The first configuration row of a card and the row after its last one; an empty range when the
    // card is not shown.
    [[nodiscard]] std::pair<int, int> cardRange(const QString& subscriptionId) const;
    void applySort(const QString& subscriptionId);

    ConfigHeaderList m_configurations;
    SubscriptionList m_subscriptionsPlus;
    SubscriptionList m_subscriptions;
    std::vector<const Pair<QString, Subscription>*> m_allSubscriptions; // plus first, then plain
    std::vector<ConfigHeaderList> m_subscriptionConfigs;                // in m_allSubscriptions order
    std::vector<Row> m_rows;
    QString m_selected;
    Rank m_rank;
    QSet<QString> m_sortedCards;
    bool m_loaded = false; // false until the first reset: the lists are not read yet
};
