/*
 * Flattens subscriptions and their configurations into one vector of small row records and answers
 * the view's role queries from it. A row holds no text, only a group number and an index into the
 * lists stored beside it, so rows and lists have to change together, inside one model reset. reset
 * takes over new lists, rebuilds the rows card by card and repeats the sorts asked for earlier.
 * Sorting reorders only the row records of one card, and the lists keep the order in which they
 * came.
 */
#include "ConnectionRows.h"

#include "SubscriptionItem.h"

#include <algorithm>
#include <utility>

namespace {

constexpr int cardGap = 20;
constexpr int plainSubscriptionsGap = 15;
constexpr int betweenCardsGap = 10;

QString kindName(ConnectionRows::Kind kind) {
    switch (kind) {
    case ConnectionRows::Kind::SubscriptionHead:
        return QStringLiteral("subscription");
    case ConnectionRows::Kind::SubscriptionEnd:
        return QStringLiteral("subscriptionEnd");
    case ConnectionRows::Kind::ConfigsTitle:
        return QStringLiteral("configsTitle");
    case ConnectionRows::Kind::ConfigsEnd:
        return QStringLiteral("configsEnd");
    case ConnectionRows::Kind::Loading:
        return QStringLiteral("loading");
    case ConnectionRows::Kind::Config:
        break;
    }
    return QStringLiteral("config");
}

} // namespace

ConnectionRows::ConnectionRows(QObject* parent) : QAbstractListModel(parent) {
    // No Config row exists before the first reset, so configOf is not reached while the lists are
    // still empty.
    m_rows = {{Kind::ConfigsTitle, -1, -1, cardGap, false},
              {Kind::Loading, -1, -1, 0, false},
              {Kind::ConfigsEnd, -1, -1, 0, false}};
}

void ConnectionRows::reset(ConfigHeaderList configurations, SubscriptionList subscriptionsPlus,
                           SubscriptionList subscriptions, std::vector<ConfigHeaderList> subscriptionConfigs) {
    beginResetModel();
    m_loaded = true;
    m_configurations = std::move(configurations);
    m_subscriptionsPlus = std::move(subscriptionsPlus);
    m_subscriptions = std::move(subscriptions);
    m_subscriptionConfigs = std::move(subscriptionConfigs);
    // One list per subscription is guaranteed here, because groups index this vector directly: a
    // shorter argument, such as the empty one after a failed read, is filled up with empty lists.
    m_subscriptionConfigs.resize(m_subscriptionsPlus.size() + m_subscriptions.size());
    // The pointers refer to elements of the two member lists, so they are taken after the moves,
    // and through references, since a loop copy would be gone at once. Changing either list later
    // without rebuilding this vector would leave them dangling.
    m_allSubscriptions.clear();
    for (const auto& pair : m_subscriptionsPlus)
        m_allSubscriptions.push_back(&pair);
    for (const auto& pair : m_subscriptions)
        m_allSubscriptions.push_back(&pair);

    m_rows.clear();
    // Two rows per subscription (head and end) plus the title and end of the stand-alone card: 3
    // configurations and 2 subscriptions reserve 3 + 4 + 2 = 9. Configurations inside
    // subscriptions are not counted, so the vector may still grow.
    m_rows.reserve(m_configurations.size() + 2 * m_allSubscriptions.size() + 2);
    const int plusCount = int(m_subscriptionsPlus.size());
    for (int i = 0; i < plusCount; ++i)
        addSubscriptionCard(i, i == 0 ? cardGap : betweenCardsGap);

    m_rows.push_back({Kind::ConfigsTitle, -1, -1, cardGap, false});
    for (int i = 0; i < int(m_configurations.size()); ++i) {
        m_rows.push_back({Kind::Config, -1, i, 0, i > 0});
    }
    m_rows.push_back({Kind::ConfigsEnd, -1, -1, 0, false});

    // Group numbers run on after the subscriptions with provider information: with 2 of those and
    // 3 plain ones, this adds groups 2 to 4, and group 2 gets the wider gap below the stand-alone
    // card.
    for (int i = plusCount; i < int(m_allSubscriptions.size()); ++i)
        addSubscriptionCard(i, i == plusCount ? plainSubscriptionsGap : betweenCardsGap);
    // Sorting before endResetModel means the view first sees the final order, so no dataChanged is
    // needed. An identifier whose card is gone gives an empty range and does nothing, but stays
    // remembered in case the card returns.
    for (const QString& card : std::as_const(m_sortedCards))
        applySort(card);
    endResetModel();
    emit changed();
}

void ConnectionRows::addSubscriptionCard(int group, int gap) {
    m_rows.push_back({Kind::SubscriptionHead, group, -1, gap, false});
    const ConfigHeaderList& configs = m_subscriptionConfigs[group];
    for (int i = 0; i < int(configs.size()); ++i) {
        // The divider is set even for the first configuration, because the head row is above it.
        m_rows.push_back({Kind::Config, group, i, 0, true});
    }
    m_rows.push_back({Kind::SubscriptionEnd, group, -1, 0, false});
}

QStringList ConnectionRows::configIds() const {
    QStringList ids;
    for (const Row& row : m_rows) {
        if (row.kind == Kind::Config)
            ids.append(configOf(row).id);
    }
    return ids;
}

// Finds the row that opens the card and takes the unbroken run of Config rows after it. With the
// title at row 4 and three configurations, the result is {5, 8}; a card without configurations
// gives two equal numbers.
std::pair<int, int> ConnectionRows::cardRange(const QString& subscriptionId) const {
    int first = -1;
    if (subscriptionId.isEmpty()) {
        const auto title =
            std::find_if(m_rows.begin(), m_rows.end(), [](const Row& row) { return row.kind == Kind::ConfigsTitle; });
        first = title == m_rows.end() ? -1 : int(title - m_rows.begin()) + 1;
    } else {
        const int head = rowOf(subscriptionId);
        // rowOf also matches configuration rows, so the kind is checked before the row is taken
        // for a card's head.
        first = head >= 0 && m_rows[head].kind == Kind::SubscriptionHead ? head + 1 : -1;
    }
    if (first < 0)
        return {0, 0};
    int end = first;
    while (end < int(m_rows.size()) && m_rows[end].kind == Kind::Config)
        ++end;
    return {first, end};
}

QStringList ConnectionRows::cardConfigIds(const QString& subscriptionId) const {
    QStringList ids;
    const auto [first, end] = cardRange(subscriptionId);
    for (int i = first; i < end; ++i)
        ids.append(configOf(m_rows[i]).id);
    return ids;
}

void ConnectionRows::sortCard(const QString& subscriptionId) {
    // Remembered even if the card is empty or absent now, so that reset can sort it once it has
    // rows.
    m_sortedCards.insert(subscriptionId);
    applySort(subscriptionId);
    const auto [first, end] = cardRange(subscriptionId);
    // The rows keep their places and only their contents change, so this is reported as changed
    // data for all roles, not as a move. The end is exclusive, hence end - 1.
    if (first < end)
        emit dataChanged(index(first), index(end - 1));
}

// Emits nothing: sortCard reports the change itself, and reset calls this while the model is being
// reset.
void ConnectionRows::applySort(const QString& subscriptionId) {
    const auto [first, end] = cardRange(subscriptionId);
    if (!m_rank || first >= end)
        return;
    // Each rank is asked for once, before sorting, so the comparisons work on fixed keys even if
    // the source of the ranks changes in the meantime.
    std::vector<std::pair<qint64, Row>> keyed;
    for (int i = first; i < end; ++i)
        keyed.emplace_back(m_rank(configOf(m_rows[i]).id), m_rows[i]);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (int i = first; i < end; ++i) {
        Row row = keyed[i - first].second;
        // The card "КОНФИГУРАЦИИ" draws no line above its first row; a subscription card does.
        row.divider = !subscriptionId.isEmpty() || i > first;
        m_rows[i] = row;
    }
}

void ConnectionRows::setSelected(const QString& id) {
    if (id == m_selected)
        return;
    // The old row has to be looked up before m_selected is overwritten. Either lookup may give -1,
    // when nothing was selected or the identifier is not in the list, and that side is then
    // skipped.
    const int before = rowOf(m_selected);
    m_selected = id;
    const int after = rowOf(m_selected);
    for (int row : {before, after}) {
        if (row >= 0)
            emit dataChanged(index(row), index(row), {SelectedRole});
    }
}

int ConnectionRows::rowOf(const QString& id) const {
    if (id.isEmpty())
        return -1;
    for (int i = 0; i < int(m_rows.size()); ++i) {
        const Row& row = m_rows[i];
        if ((row.kind == Kind::Config && configOf(row).id == id) ||
            (row.kind == Kind::SubscriptionHead && m_allSubscriptions[row.group]->first == id))
            return i;
    }
    return -1;
}

// A flat list has no children, so any valid parent reports zero rows.
int ConnectionRows::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

// Only for rows of kind Config: the other kinds carry index -1, which would read outside the list.
const ConfigHeader& ConnectionRows::configOf(const Row& row) const {
    return row.group < 0 ? m_configurations[row.index] : m_subscriptionConfigs[row.group][row.index];
}

QVariant ConnectionRows::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const Row& row = m_rows[index.row()];
    // These roles apply to every kind of row; the ones after the switch depend on whether the row
    // belongs to a configuration or a subscription.
    switch (role) {
    case KindRole:
        return kindName(row.kind);
    case GapRole:
        return row.gap;
    case DividerRole:
        return row.divider;
    case HasConfigsRole:
        // The stand-alone card counts as filled until the first reset, because its loading row
        // stands where the configurations will be.
        if (row.kind == Kind::ConfigsTitle || row.kind == Kind::ConfigsEnd)
            return !m_configurations.empty() || !m_loaded;
        return row.group >= 0 && !m_subscriptionConfigs[row.group].empty();
    default:
        break;
    }
    if (row.kind == Kind::Config) {
        const ConfigHeader& configuration = configOf(row);
        switch (role) {
        case IdRole:
            return configuration.id;
        case RemarksRole:
            return configuration.remarks;
        case TypeNameRole:
            return EConfigTypeText::toString(configuration.configType);
        case SelectedRole:
            return configuration.id == m_selected;
        default:
            return {};
        }
    }
    // Past this point the row is a subscription's head or end. Both carry the group, so the end
    // row answers the subscription roles as well.
    if (row.group < 0)
        return {};
    const auto& [id, subscription] = *m_allSubscriptions[row.group];
    switch (role) {
    case IdRole:
        return id;
    case TitleRole:
        return subscription.domainInfo ? subscription.domainInfo->name : subscription.remarks;
    case LogoRole:
        return subscription.domainInfo ? subscription.domainInfo->imgUrl : QString();
    case HasProviderRole:
        return subscription.domainInfo.has_value();
    case TrafficTextRole: {
        // Worked out from userInfo on each query and not cached; without a result the text is
        // empty here and the fraction below is 0.
        const auto traffic = SubscriptionItem::traffic(subscription.userInfo);
        return traffic ? traffic->text : QString();
    }
    case FractionRole: {
        const auto traffic = SubscriptionItem::traffic(subscription.userInfo);
        return traffic ? traffic->fraction : 0.0;
    }
    case ExpiryTextRole: {
        const auto expiry = SubscriptionItem::expiry(subscription.userInfo);
        return expiry ? expiry->text : QString();
    }
    case ExpiredRole: {
        const auto expiry = SubscriptionItem::expiry(subscription.userInfo);
        return expiry && expiry->expired;
    }
    case AnnounceRole:
        return SubscriptionItem::styledText(SubscriptionItem::parseColoredText(subscription.announce));
    case AnnounceUrlRole:
        return subscription.announceUrl;
    case LastUpdateRole:
        return subscription.getFormattedDateTime();
    default:
        return {};
    }
}

QHash<int, QByteArray> ConnectionRows::roleNames() const {
    // Delegates bind to these names, so renaming one breaks the QML that uses it. The identifier
    // is "rowId" because id is reserved in QML.
    return {{KindRole, "kind"},
            {IdRole, "rowId"},
            {GapRole, "gap"},
            {RemarksRole, "remarks"},
            {TypeNameRole, "typeName"},
            {SelectedRole, "selected"},
            {DividerRole, "divider"},
            {TitleRole, "title"},
            {LogoRole, "logo"},
            {HasProviderRole, "hasProvider"},
            {TrafficTextRole, "trafficText"},
            {FractionRole, "fraction"},
            {ExpiryTextRole, "expiryText"},
            {ExpiredRole, "expired"},
            {AnnounceRole, "announce"},
            {AnnounceUrlRole, "announceUrl"},
            {LastUpdateRole, "lastUpdate"},
            {HasConfigsRole, "hasConfigs"}};
}
