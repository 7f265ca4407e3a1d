#include "SubEditModel.h"

#include "storage/SubscriptionsManager.h"
#include "utils/Async.h"
#include "utils/Errors.h"
#include "utils/Utils.h"

SubEditModel::SubEditModel(QObject* parent) : SubEditModel(SubscriptionsManager::shared(), parent) {}

SubEditModel::SubEditModel(SubscriptionsManager& subscriptions, QObject* parent)
    : QObject(parent), m_subscriptions(subscriptions) {}

void SubEditModel::load(const QString& id) {
    if (m_state != QLatin1String("loading") && id == m_id)
        return; // filled once
    m_id = id;
    try {
        m_subscription = m_subscriptions.decodeSubscription(id);
        if (m_subscription) {
            m_name = m_subscription->remarks;
            m_url = m_subscription->url;
            m_autoUpdate = m_subscription->autoUpdate;
            m_state = QStringLiteral("ready");
        } else {
            m_error = QStringLiteral("null");
            m_state = QStringLiteral("error");
        }
    } catch (...) {
        m_error = ::errorText(std::current_exception());
        m_state = QStringLiteral("error");
    }
    emit loaded();
    emit fieldsChanged();
}

QString SubEditModel::title() const {
    return hasProvider() ? QStringLiteral("VPN-сервис") : QStringLiteral("Подписка");
}

QString SubEditModel::providerName() const {
    return hasProvider() ? m_subscription->domainInfo->name : QString();
}

QString SubEditModel::providerLogo() const {
    return hasProvider() ? m_subscription->domainInfo->imgUrl : QString();
}

QString SubEditModel::siteUrl() const {
    return hasProvider() ? m_subscription->domainInfo->siteUrl.value_or(QString()) : QString();
}

QString SubEditModel::supportUrl() const {
    return hasProvider() ? m_subscription->domainInfo->supportUrl.value_or(QString()) : QString();
}

void SubEditModel::toggleAutoUpdate() {
    m_autoUpdate = !m_autoUpdate;
    emit fieldsChanged();
}

bool SubEditModel::saveSub() {
    if (!m_subscription || hasProvider())
        return false;
    if (m_name.isEmpty() || m_url.isEmpty()) {
        emit notice(QStringLiteral("Нужно заполнить"));
        return false;
    }
    Subscription record = *m_subscription; // enabled, times, interval, filter, provider and traffic stay
    record.remarks = m_name;
    record.url = m_url;
    record.autoUpdate = m_autoUpdate;
    record.updateAlways = false;
    record.announce.clear(); // the next update brings them again
    record.announceUrl.clear();
    const QString failure = failureNotice([&] { m_subscriptions.encodeSubscription(m_id, record); });
    if (!failure.isEmpty()) {
        emit notice(failure);
        return false;
    }
    emit closeRequested();
    return true;
}

void SubEditModel::deleteSub() {
    m_pending.ask([this] {
        runGuarded([this] { m_subscriptions.removeSubscription(m_id); });
        emit closeRequested();
    });
    emit confirmationRequested(QStringLiteral("Вы точно хотите удалить?"));
}

void SubEditModel::answer(bool yes) {
    m_pending.answer(yes);
}

void SubEditModel::openUrl(const QString& address) {
    runGuarded([&] { Utils::openUrl(address); });
}
