#pragma once

#include "SettingsStores.h"
#include "dto/RulesetApp.h"
#include "utils/SystemUtil.h"

#include <QByteArray>
#include <QObject>
#include <QQmlEngine>
#include <QStringList>
#include <QVariantMap>

// The per-application routing screen: the feature switch and the rule identifiers, and the two ways
// of adding a program.
class RoutingAppSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool proxyMode READ proxyMode NOTIFY loaded)
    Q_PROPERTY(bool bypassApps READ bypassApps NOTIFY loaded)
    Q_PROPERTY(QStringList ruleIds READ ruleIds NOTIFY loaded)
    Q_PROPERTY(int generation READ generation NOTIFY loaded)

public:
    explicit RoutingAppSettingsModel(QObject* parent = nullptr)
        : RoutingAppSettingsModel(SettingsStores::shared(), SystemUtil::ownExecutableName(), parent) {}
    RoutingAppSettingsModel(SettingsStores stores, QString ownExecutable, QObject* parent);

    [[nodiscard]] bool proxyMode() const { return m_proxyMode; }
    [[nodiscard]] bool bypassApps() const { return m_bypassApps; }
    [[nodiscard]] QStringList ruleIds() const { return m_ids; }
    [[nodiscard]] int generation() const { return m_generation; }

    Q_INVOKABLE void load();
    // The feature switch: in proxy mode gives the notice "Недоступно в режиме прокси" and changes
    // nothing; otherwise stores the inverse of the shown value and gives "".
    Q_INVOKABLE QString toggleFeature();
    // Adds a rule for the executable file at path (a local file address or a path). Gives the notice
    // to show: "Действие отменено" for this program itself, else "".
    Q_INVOKABLE QString addFromFile(const QString& file);
    // Adds a rule for a picked process (the keys of ProcessEntry). Gives the notice to show.
    Q_INVOKABLE QString addFromProcess(const QVariantMap& entry);
    Q_INVOKABLE void clearAll();

    // The rule a newly added program gets.
    static RulesetApp newRule(const QString& remarks, const QString& processName, const QString& processPath);

signals:
    void loaded();

private:
    SettingsStores m_stores;
    QString m_ownExecutable;
    bool m_proxyMode = true;
    bool m_bypassApps = false;
    QStringList m_ids;
    int m_generation = 0;
};

// One row of the per-application list: the program's icon, the rule's name and switch.
class RulesetAppItemModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString ruleId READ ruleId WRITE setRuleId NOTIFY ruleIdChanged)
    Q_PROPERTY(QString remarks READ remarks NOTIFY loaded)
    Q_PROPERTY(bool enabled READ enabled NOTIFY loaded)
    Q_PROPERTY(QByteArray icon READ icon NOTIFY loaded)

public:
    explicit RulesetAppItemModel(QObject* parent = nullptr) : RulesetAppItemModel(SettingsStores::shared(), parent) {}
    RulesetAppItemModel(SettingsStores stores, QObject* parent);

    [[nodiscard]] QString ruleId() const { return m_id; }
    void setRuleId(const QString& id);
    [[nodiscard]] QString remarks() const { return m_rule ? m_rule->remarks : QString(); }
    [[nodiscard]] bool enabled() const { return m_rule && m_rule->enabled; }
    [[nodiscard]] QByteArray icon() const { return m_icon; }

    Q_INVOKABLE void load();
    Q_INVOKABLE void setEnabled(bool enabled);

signals:
    void ruleIdChanged();
    void loaded();

private:
    SettingsStores m_stores;
    QString m_id;
    std::optional<RulesetApp> m_rule;
    QByteArray m_icon;
};

// The editor of one per-application rule.
class RoutingAppEditModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString ruleId READ ruleId WRITE setRuleId NOTIFY ruleIdChanged)
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString error READ error NOTIFY statusChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY formChanged)
    Q_PROPERTY(QStringList protocols READ protocols NOTIFY formChanged)
    Q_PROPERTY(int networkIndex READ networkIndex NOTIFY formChanged)
    Q_PROPERTY(int outboundIndex READ outboundIndex NOTIFY formChanged)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY formChanged)
    Q_PROPERTY(QString processName READ processName NOTIFY formChanged)
    Q_PROPERTY(QString processPath READ processPath NOTIFY formChanged)
    Q_PROPERTY(QByteArray icon READ icon NOTIFY formChanged)

public:
    enum class Status { Loading, Failed, Ready };
    Q_ENUM(Status)

    explicit RoutingAppEditModel(QObject* parent = nullptr) : RoutingAppEditModel(SettingsStores::shared(), parent) {}
    RoutingAppEditModel(SettingsStores stores, QObject* parent);

    [[nodiscard]] QString ruleId() const { return m_id; }
    void setRuleId(const QString& id);
    [[nodiscard]] Status status() const { return m_status; }
    [[nodiscard]] QString error() const { return m_error; }
    [[nodiscard]] QString name() const { return m_rule.remarks; }
    void setName(const QString& name);
    [[nodiscard]] QStringList protocols() const { return m_protocols; }
    [[nodiscard]] int networkIndex() const;
    [[nodiscard]] int outboundIndex() const;
    [[nodiscard]] bool enabled() const { return m_rule.enabled; }
    void setEnabled(bool enabled);
    [[nodiscard]] QString processName() const { return m_rule.processName; }
    [[nodiscard]] QString processPath() const { return m_rule.processPath; }
    [[nodiscard]] QByteArray icon() const { return m_icon; }

    Q_INVOKABLE void load();
    Q_INVOKABLE void chooseNetwork(int position);
    Q_INVOKABLE void chooseOutbound(int position);
    Q_INVOKABLE void setProtocol(const QString& name, bool chosen);
    // Stores the rule and gives "", or gives "Нужно заполнить" for an empty name and stores nothing.
    Q_INVOKABLE QString save();
    Q_INVOKABLE void remove();

signals:
    void ruleIdChanged();
    void statusChanged();
    void formChanged();

private:
    SettingsStores m_stores;
    QString m_id;
    Status m_status = Status::Loading;
    QString m_error;
    RulesetApp m_rule;
    QStringList m_protocols;
    QByteArray m_icon;
};
