#pragma once

#include "dto/Configuration.h"
#include "dto/Pair.h"
#include "storage/PreferencesStore.h"
#include "storage/RecordIndex.h"

#include <QHash>
#include <QObject>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using ConfigurationList = std::vector<Pair<QString, Configuration>>;

// What a list row shows of a configuration, read from the head of its stored text without the outbound.
struct ConfigHeader {
    QString id;
    EConfigType configType = EConfigType::VLESS;
    QString remarks;
    QString subscriptionId;
};
using ConfigHeaderList = std::vector<ConfigHeader>;

// The store of configurations: the identifier list under "configurations", each configuration as
// compact JSON under "config_" + identifier, and the selected identifier under "selected_config",
// mirrored in selectedConfigNotifier ("-" when nothing is selected). Every read asks the preferences
// store for the stored text; the parsed configuration is kept only while that text stays exactly the
// same (m_parsed), so the store stays the one truth. A damaged entry fails the operation that reads it.
class ConfigsManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString selectedConfigNotifier READ selectedConfigNotifier NOTIFY selectedConfigNotifierChanged)

public:
    static inline const QString listKey = QStringLiteral("configurations");
    static inline const QString entryPrefix = QStringLiteral("config_");
    static inline const QString selectedKey = QStringLiteral("selected_config");
    static inline const QString noSelection = QStringLiteral("-");

    explicit ConfigsManager(PreferencesStore& store, QObject* parent = nullptr);
    static ConfigsManager& shared();

    [[nodiscard]] const QString& selectedConfigNotifier() const { return m_selected; }

    // Sets the notifier from the stored selection; called once at start-up.
    void initConfigurations();

    [[nodiscard]] QStringList decodeConfigList();
    void encodeConfigList(const QStringList& ids);
    // None for an empty identifier or a missing entry.
    [[nodiscard]] std::optional<Configuration> decodeConfig(const QString& id);
    // Saves under id, or under a new identifier when id is empty, and returns the identifier used.
    // A configuration new to the list is appended and becomes the selected one.
    QString encodeConfig(const QString& id, Configuration configuration);
    // The texts of new records, as encodeConfig would store them, made on several threads. It touches
    // no state, so it may run on any thread while the store is in use.
    struct NewRecords {
        std::vector<std::string> texts;
    };
    [[nodiscard]] static NewRecords encodeRecords(const std::vector<Configuration>& configurations);
    // Saves each record under a new identifier, as encodeConfig(QString(), ...) would one by one, in one
    // transaction, and returns the identifiers in the same order. The records are not kept parsed
    // (they are parsed again when read).
    QStringList addRecords(const NewRecords& records);

    // Configurations added by hand or from single links, in list order.
    [[nodiscard]] ConfigurationList getConfigurations();
    // Configurations of one subscription ("" gives the same as getConfigurations), in list order.
    [[nodiscard]] ConfigurationList getSubConfigurations(const QString& subscriptionId);
    // The headers of every listed configuration, in list order, in one pass over the stored records.
    // Only the head of each record is read ("configType", "remarks", "subscriptionId"); a head that
    // cannot be read raises the error reading the whole record would. The outbound is read when the
    // record itself is asked for, so a fault there surfaces then.
    [[nodiscard]] ConfigHeaderList getConfigHeaders();
    // The identifiers of the subscription's configurations in list order, from their heads as
    // getConfigHeaders reads them.
    [[nodiscard]] QStringList getSubConfigIds(const QString& subscriptionId);
    // The stored texts (UTF-8) of the configurations, in the order of ids, none for an identifier
    // without a text entry; not parsed, and not kept.
    [[nodiscard]] std::vector<std::optional<QByteArray>> storedTexts(const QStringList& ids);

    [[nodiscard]] std::optional<QString> getSelectedConfig() const;
    void setSelectedConfig(const QString& id);
    void removeSelectedConfig();
    // The selected configuration, or none when nothing is selected or its entry is gone.
    [[nodiscard]] std::optional<Configuration> getSelectedConfiguration();

    void removeConfig(const QString& id);
    // Removes several configurations at once (one pass over the identifier list), as removeConfig
    // would one by one.
    void removeConfigList(const QStringList& ids);
    // Removes every configuration, those of subscriptions too, in one transaction.
    void removeConfigs();

signals:
    void selectedConfigNotifierChanged(const QString& id);

private:
    static QString entryKey(const QString& id) { return entryPrefix + id; }
    void setNotifier(const QString& id);
    // The parsed configuration of id, kept for as long as its stored text stays the same.
    const Configuration* parsedConfig(const QString& id);
    void changeSelection(const std::optional<QString>& id);
    void writeSelection(const std::optional<QString>& id);

    PreferencesStore& m_store;
    RecordIndex m_index;
    // Parsed configurations with the stored text they came from. An entry is used only while the
    // store still holds exactly that text, so the store stays the only truth; it spares listings the
    // JSON parse of records that have not changed.
    struct Parsed {
        QString text;
        Configuration configuration;
    };
    QHash<QString, Parsed> m_parsed;
    QString m_selected = noSelection;
    // Inside a transaction the selection is kept here and written once, just before the commit (a
    // bulk import selects every configuration it adds). Set while a write is pending; the inner
    // value is the selection, none when it is removed.
    std::optional<std::optional<QString>> m_pendingSelection;
    std::shared_ptr<ConfigsManager*> m_self = std::make_shared<ConfigsManager*>(this);
};
