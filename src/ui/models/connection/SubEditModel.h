#pragma once

#include "PendingAnswer.h"

#include "dto/Subscription.h"

#include <QObject>
#include <QQmlEngine>

#include <functional>
#include <optional>

class SubscriptionsManager;

// The subscription editor: name, address and automatic update of a plain subscription; a subscription
// with provider information shows the provider and cannot be edited.
class SubEditModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString subscriptionId READ subscriptionId WRITE load NOTIFY loaded)
    Q_PROPERTY(QString state READ state NOTIFY loaded)
    Q_PROPERTY(QString errorText READ errorText NOTIFY loaded)
    Q_PROPERTY(QString title READ title NOTIFY loaded)
    Q_PROPERTY(bool hasProvider READ hasProvider NOTIFY loaded)
    Q_PROPERTY(QString providerName READ providerName NOTIFY loaded)
    Q_PROPERTY(QString providerLogo READ providerLogo NOTIFY loaded)
    Q_PROPERTY(QString siteUrl READ siteUrl NOTIFY loaded)
    Q_PROPERTY(QString supportUrl READ supportUrl NOTIFY loaded)
    Q_PROPERTY(QString name MEMBER m_name NOTIFY fieldsChanged)
    Q_PROPERTY(QString url MEMBER m_url NOTIFY fieldsChanged)
    Q_PROPERTY(bool autoUpdate MEMBER m_autoUpdate NOTIFY fieldsChanged)

public:
    explicit SubEditModel(QObject* parent = nullptr);
    explicit SubEditModel(SubscriptionsManager& subscriptions, QObject* parent = nullptr);

    // Reads the subscription and fills the fields (once per identifier).
    void load(const QString& id);

    [[nodiscard]] const QString& subscriptionId() const { return m_id; }
    // "loading", "error" or "ready".
    [[nodiscard]] const QString& state() const { return m_state; }
    [[nodiscard]] const QString& errorText() const { return m_error; }
    // "VPN-сервис" with provider information, else "Подписка".
    [[nodiscard]] QString title() const;
    [[nodiscard]] bool hasProvider() const { return m_subscription && m_subscription->domainInfo.has_value(); }
    [[nodiscard]] QString providerName() const;
    [[nodiscard]] QString providerLogo() const;
    [[nodiscard]] QString siteUrl() const;
    [[nodiscard]] QString supportUrl() const;

    void setName(const QString& name) { m_name = name; }
    void setUrl(const QString& url) { m_url = url; }
    Q_INVOKABLE void toggleAutoUpdate();

    // Stores the edited subscription; true when stored (closeRequested follows).
    Q_INVOKABLE bool saveSub();
    // Asks first (confirmationRequested); answer(true) removes the subscription and its configurations.
    Q_INVOKABLE void deleteSub();
    Q_INVOKABLE void answer(bool yes);
    Q_INVOKABLE void openUrl(const QString& address);

signals:
    void loaded();
    void fieldsChanged();
    void notice(const QString& text);
    void confirmationRequested(const QString& question);
    void closeRequested();

private:
    SubscriptionsManager& m_subscriptions;
    QString m_id;
    QString m_state = QStringLiteral("loading");
    QString m_error;
    std::optional<Subscription> m_subscription;
    QString m_name;
    QString m_url;
    bool m_autoUpdate = true;
    PendingAnswer m_pending;
};
