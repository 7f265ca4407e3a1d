#pragma once

#include "SettingsStores.h"

#include <QObject>
#include <QQmlEngine>
#include <QVariantList>

#include <vector>

// The "Сервисы" screen: the domain-zone and service lists of direct rules. Switches change the loaded
// lists only; leaving the screen (or destroying the model) writes both lists back whole, domain zones
// first.
class DirectSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool directMode READ directMode NOTIFY loaded)
    // Each entry: { remarks, enabled }.
    Q_PROPERTY(QVariantList domains READ domains NOTIFY changed)
    Q_PROPERTY(QVariantList services READ services NOTIFY changed)

public:
    explicit DirectSettingsModel(QObject* parent = nullptr) : DirectSettingsModel(SettingsStores::shared(), parent) {}
    DirectSettingsModel(SettingsStores stores, QObject* parent);
    ~DirectSettingsModel() override;

    [[nodiscard]] bool directMode() const { return m_mode == QStringLiteral("direct"); }
    [[nodiscard]] QVariantList domains() const { return rows(m_domains); }
    [[nodiscard]] QVariantList services() const { return rows(m_services); }

    Q_INVOKABLE void load();
    Q_INVOKABLE void setDomainEnabled(int index, bool enabled);
    Q_INVOKABLE void setServiceEnabled(int index, bool enabled);
    // Writes both lists back; later calls (and the destructor) do nothing.
    Q_INVOKABLE void leave();

signals:
    void loaded();
    void changed();

private:
    static QVariantList rows(const std::vector<Ruleset>& list);

    SettingsStores m_stores;
    QString m_mode;
    std::vector<Ruleset> m_domains;
    std::vector<Ruleset> m_services;
    bool m_loaded = false;
    bool m_left = false;
};
