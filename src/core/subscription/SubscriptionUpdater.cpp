#include "SubscriptionUpdater.h"

#include "constants/AppConfig.h"
#include "log/LogUtil.h"
#include "storage/SettingsManager.h"
#include "subscription/ImportService.h"
#include "utils/Async.h"
#include "utils/Errors.h"

#include <QScopeGuard>

#include <algorithm>
#include <limits>

SubscriptionUpdater::SubscriptionUpdater(ImportService& imports, SettingsManager& settings, QObject* parent)
    : QObject(parent), m_imports(imports), m_settings(settings) {
    connect(&m_timer, &QTimer::timeout, this, &SubscriptionUpdater::tick);
}

SubscriptionUpdater& SubscriptionUpdater::shared() {
    static SubscriptionUpdater updater(ImportService::shared(), SettingsManager::shared());
    return updater;
}

void SubscriptionUpdater::start() {
    if (!m_settings.getPreferenceValue(AppConfig::prefAutoUpdateSubscription))
        return;
    bool ok = false;
    // Text that is not a number gives the default of 1440. The result is then clamped, so "5"
    // becomes 15, while "60" stays 60 and starts the timer with 3600000 ms.
    qint64 minutes = m_settings.getPreferenceValue(AppConfig::prefAutoUpdateInterval).trimmed().toLongLong(&ok);
    if (!ok)
        minutes = defaultIntervalMinutes;
    minutes = std::clamp<qint64>(minutes, minimumIntervalMinutes, maximumIntervalMinutes);
    m_timer.stop();
    // QTimer takes an int of milliseconds: about 24.8 days at most.
    m_timer.start(static_cast<int>(std::min<qint64>(minutes * 60000, std::numeric_limits<int>::max())));
}

void SubscriptionUpdater::stop() {
    m_timer.stop();
}

void SubscriptionUpdater::tick() {
    if (m_imports.isBusy()) {
        LogUtil::addAppLog(QStringLiteral("Subscription automatic update is skipped: another update is running"));
        emit tickFinished();
        return;
    }
    runDetached(runTick());
}

QCoro::Task<> SubscriptionUpdater::runTick() {
    // The guard lives in the coroutine frame, so the signal goes out when the run ends: after the
    // counter change on success, after the log line on a caught error.
    const auto finished = qScopeGuard([this] { emit tickFinished(); });
    try {
        co_await m_imports.updateSubs(false);
        ++m_counter;
        emit updateCounterChanged(m_counter);
        LogUtil::addAppLog(QStringLiteral("Subscription automatic update is completed"));
    } catch (const std::exception&) {
        LogUtil::addAppLog(QStringLiteral("Subscription automatic update error: ") +
                           errorText(std::current_exception()));
    }
}
