#pragma once

#include "SettingsStores.h"
#include "dto/Ruleset.h"

#include <QObject>
#include <QQmlEngine>
#include <QStringList>

// The routing screen: the global mode, the domain strategy and the identifiers of the user rules.
class RoutingSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int modeIndex READ modeIndex NOTIFY loaded)
    Q_PROPERTY(QString domainStrategy READ domainStrategy NOTIFY loaded)
    Q_PROPERTY(QStringList ruleIds READ ruleIds NOTIFY loaded)
    // Grows with each load, so that the rows re-read their rules.
    Q_PROPERTY(int generation READ generation NOTIFY loaded)

public:
    static inline const QStringList modes{QStringLiteral("proxy"), QStringLiteral("direct"), QStringLiteral("block")};
    static inline const QStringList strategies{QStringLiteral("AsIs"), QStringLiteral("IPIfNonMatch"),
                                               QStringLiteral("IPOnDemand")};

    explicit RoutingSettingsModel(QObject* parent = nullptr) : RoutingSettingsModel(SettingsStores::shared(), parent) {}
    RoutingSettingsModel(SettingsStores stores, QObject* parent);

    [[nodiscard]] int modeIndex() const { return static_cast<int>(modes.indexOf(m_mode)); }
    [[nodiscard]] QString domainStrategy() const { return m_strategy; }
    [[nodiscard]] QStringList ruleIds() const { return m_ids; }
    [[nodiscard]] int generation() const { return m_generation; }

    Q_INVOKABLE void load();
    Q_INVOKABLE void chooseMode(int position);
    Q_INVOKABLE void chooseDomainStrategy(int position);
    // Removes every loaded rule that is missing or not locked; locked rules stay.
    Q_INVOKABLE void clearUnlocked();

signals:
    void loaded();

private:
    SettingsStores m_stores;
    QString m_mode = QStringLiteral("proxy");
    QString m_strategy = QStringLiteral("AsIs");
    QStringList m_ids;
    int m_generation = 0;
};

// One row of the rule list: the rule's name, lock and switch.
class RulesetItemModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString ruleId READ ruleId WRITE setRuleId NOTIFY ruleIdChanged)
    Q_PROPERTY(QString remarks READ remarks NOTIFY loaded)
    Q_PROPERTY(bool enabled READ enabled NOTIFY loaded)
    Q_PROPERTY(bool locked READ locked NOTIFY loaded)

public:
    explicit RulesetItemModel(QObject* parent = nullptr) : RulesetItemModel(SettingsStores::shared(), parent) {}
    RulesetItemModel(SettingsStores stores, QObject* parent);

    [[nodiscard]] QString ruleId() const { return m_id; }
    void setRuleId(const QString& id);
    [[nodiscard]] QString remarks() const { return m_rule ? m_rule->remarks : QString(); }
    [[nodiscard]] bool enabled() const { return m_rule && m_rule->enabled; }
    [[nodiscard]] bool locked() const { return m_rule && m_rule->locked; }

    // Re-reads the rule; a missing or unreadable rule shows an empty name and an off switch.
    Q_INVOKABLE void load();
    // Stores the rule with `enabled` set, then re-reads it. Nothing happens without a rule.
    Q_INVOKABLE void setEnabled(bool enabled);

signals:
    void ruleIdChanged();
    void loaded();

private:
    SettingsStores m_stores;
    QString m_id;
    std::optional<Ruleset> m_rule;
};

// The editor of one user rule. The form is filled once from the stored rule; the screen reads and
// sets its texts by the rule's member names.
class RoutingEditModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString ruleId READ ruleId WRITE setRuleId NOTIFY ruleIdChanged)
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString error READ error NOTIFY statusChanged)
    Q_PROPERTY(QStringList protocols READ protocols NOTIFY formChanged)
    Q_PROPERTY(int networkIndex READ networkIndex NOTIFY formChanged)
    Q_PROPERTY(int outboundIndex READ outboundIndex NOTIFY formChanged)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY formChanged)
    Q_PROPERTY(bool locked READ locked WRITE setLocked NOTIFY formChanged)

public:
    enum class Status { Loading, Failed, Ready };
    Q_ENUM(Status)

    static inline const QStringList networks{QString(), QStringLiteral("tcp"), QStringLiteral("udp")};
    static inline const QStringList outbounds{QStringLiteral("proxy"), QStringLiteral("direct"),
                                              QStringLiteral("block")};
    // The text fields, in the order of the form; any of the match fields makes a rule valid.
    static inline const QStringList matchFields{
        QStringLiteral("domain"),      QStringLiteral("domainSuffix"), QStringLiteral("domainKeyword"),
        QStringLiteral("domainRegex"), QStringLiteral("ip"),           QStringLiteral("port"),
        QStringLiteral("geosite"),     QStringLiteral("geoip")};

    explicit RoutingEditModel(QObject* parent = nullptr) : RoutingEditModel(SettingsStores::shared(), parent) {}
    RoutingEditModel(SettingsStores stores, QObject* parent);

    [[nodiscard]] QString ruleId() const { return m_id; }
    void setRuleId(const QString& id);
    [[nodiscard]] Status status() const { return m_status; }
    [[nodiscard]] QString error() const { return m_error; }
    [[nodiscard]] QStringList protocols() const { return m_protocols; }
    [[nodiscard]] int networkIndex() const { return std::max(0, static_cast<int>(networks.indexOf(m_rule.network))); }
    [[nodiscard]] int outboundIndex() const {
        return std::max(0, static_cast<int>(outbounds.indexOf(m_rule.outbound)));
    }
    [[nodiscard]] bool enabled() const { return m_rule.enabled; }
    void setEnabled(bool enabled);
    [[nodiscard]] bool locked() const { return m_rule.locked; }
    void setLocked(bool locked);

    // Reads the rule once (nothing to read for a new rule).
    Q_INVOKABLE void load();
    // The text fields: "remarks" and the match fields.
    Q_INVOKABLE QString text(const QString& field) const;
    Q_INVOKABLE void setText(const QString& field, const QString& value);
    Q_INVOKABLE void chooseNetwork(int position);
    Q_INVOKABLE void chooseOutbound(int position);
    // Chips keep the order in which they were chosen.
    Q_INVOKABLE void setProtocol(const QString& name, bool chosen);
    // Stores the rule and gives "", or the notice to show ("Нужно заполнить") and stores nothing.
    Q_INVOKABLE QString save();
    Q_INVOKABLE void remove();

    [[nodiscard]] const Ruleset& rule() const { return m_rule; }

signals:
    void ruleIdChanged();
    void statusChanged();
    void formChanged();

private:
    QString* field(const QString& name);

    SettingsStores m_stores;
    QString m_id;
    Status m_status = Status::Loading;
    QString m_error;
    Ruleset m_rule;
    QStringList m_protocols;
};
