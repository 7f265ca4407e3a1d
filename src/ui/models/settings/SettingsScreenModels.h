#pragma once

#include "SettingsStores.h"

#include <QObject>
#include <QQmlEngine>

#include <functional>

// The settings tab's information rows and link addresses.
class SettingsInfoModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString version READ version NOTIFY changed)
    Q_PROPERTY(QString coreVersion READ coreVersion NOTIFY changed)
    Q_PROPERTY(QString deviceId READ deviceId NOTIFY changed)
    Q_PROPERTY(QString communityUrl READ communityUrl CONSTANT)
    Q_PROPERTY(QString donateUrl READ donateUrl CONSTANT)
    Q_PROPERTY(QString howToConnectUrl READ howToConnectUrl CONSTANT)
    Q_PROPERTY(QString sponsorUrl READ sponsorUrl CONSTANT)
    Q_PROPERTY(QString sponsorCaption READ sponsorCaption CONSTANT)

public:
    explicit SettingsInfoModel(QObject* parent = nullptr) : SettingsInfoModel(SettingsStores::shared(), parent) {}
    SettingsInfoModel(SettingsStores stores, QObject* parent);

    [[nodiscard]] QString version() const { return m_version; }
    [[nodiscard]] QString coreVersion() const { return m_coreVersion; }
    [[nodiscard]] QString deviceId() const { return m_deviceId; }
    [[nodiscard]] QString communityUrl() const;
    [[nodiscard]] QString donateUrl() const;
    [[nodiscard]] QString howToConnectUrl() const;
    [[nodiscard]] QString sponsorUrl() const;
    [[nodiscard]] QString sponsorCaption() const;

    // The application version and the device identifier ("?" until they are known).
    Q_INVOKABLE void load();
    // The core's version, read once after the first frame; "?" while the core is not loaded.
    Q_INVOKABLE void loadCoreVersion();

signals:
    void changed();

private:
    SettingsStores m_stores;
    QString m_version = QStringLiteral("?");
    QString m_coreVersion = QStringLiteral("?");
    QString m_deviceId = QStringLiteral("?");
};

// "Настройки трафика": the DNS server, the connection mode and the kill switch, following the settings map.
class TrafficSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString dns READ dns NOTIFY changed)
    Q_PROPERTY(QString modeText READ modeText NOTIFY changed)
    Q_PROPERTY(bool dnsThroughVpn READ dnsThroughVpn NOTIFY changed)
    Q_PROPERTY(bool killSwitch READ killSwitch NOTIFY changed)

public:
    using AdminCheck = std::function<bool()>;
    static inline const QStringList modeOptions{QStringLiteral("Системный прокси"), QStringLiteral("Туннель")};

    explicit TrafficSettingsModel(QObject* parent = nullptr);
    TrafficSettingsModel(SettingsStores stores, AdminCheck isAdmin, QObject* parent);

    [[nodiscard]] QString dns() const;
    [[nodiscard]] QString modeText() const;
    [[nodiscard]] bool killSwitch() const;
    [[nodiscard]] bool dnsThroughVpn() const;

    // Stores the text as it is, an empty one too, when it names a DNS server the core can use; otherwise stores
    // nothing and gives the notice that says why.
    Q_INVOKABLE QString setDns(const QString& text);
    Q_INVOKABLE void toggleDnsThroughVpn();
    Q_INVOKABLE void toggleKillSwitch();
    // Stores "proxy" or "tunnel". "Туннель" without administrator rights stores nothing and gives
    // false: the screen then explains that a restart with those rights is needed.
    Q_INVOKABLE bool chooseMode(int position);

signals:
    void changed();

private:
    SettingsStores m_stores;
    AdminCheck m_isAdmin;
};

// "Настройки приложения": autostart, window position, theme and language.
class AppSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool autoStart READ autoStart NOTIFY autoStartChanged)
    Q_PROPERTY(bool savePosition READ savePosition NOTIFY savePositionChanged)

public:
    explicit AppSettingsModel(QObject* parent = nullptr) : AppSettingsModel(SettingsStores::shared(), parent) {}
    AppSettingsModel(SettingsStores stores, QObject* parent);

    [[nodiscard]] bool autoStart() const { return m_autoStart; }
    [[nodiscard]] bool savePosition() const;

    Q_INVOKABLE void load();
    // Switches autostart to the inverse of the shown value; gives "В доступе отказано" when the system
    // refuses (the switch keeps its value), else "".
    Q_INVOKABLE QString toggleAutoStart();
    Q_INVOKABLE void toggleSavePosition();
    // Russian is the only language: the notice "Недоступно", nothing changes.
    Q_INVOKABLE static QString chooseLanguage() { return QStringLiteral("Недоступно"); }

signals:
    void autoStartChanged();
    void savePositionChanged();

private:
    SettingsStores m_stores;
    bool m_autoStart = false;
};
