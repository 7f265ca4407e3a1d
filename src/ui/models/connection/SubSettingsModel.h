#pragma once

#include <QObject>
#include <QQmlEngine>

class SettingsManager;
class SubscriptionUpdater;

// The subscription settings: automatic update on or off, and its interval in minutes.
class SubSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool autoUpdate READ autoUpdate NOTIFY changed)
    Q_PROPERTY(QString interval READ interval NOTIFY changed)

public:
    explicit SubSettingsModel(QObject* parent = nullptr);
    SubSettingsModel(SettingsManager& settings, SubscriptionUpdater& updater, QObject* parent = nullptr);

    [[nodiscard]] bool autoUpdate() const;
    [[nodiscard]] QString interval() const;

    // Stores the inverse and starts or stops the periodic update accordingly.
    Q_INVOKABLE void toggleAutoUpdate();
    // A whole number above 14 is stored as entered and restarts the periodic update; anything else is
    // ignored.
    Q_INVOKABLE void submitInterval(const QString& text);

signals:
    void changed();

private:
    SettingsManager& m_settings;
    SubscriptionUpdater& m_updater;
};
