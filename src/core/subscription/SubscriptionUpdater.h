#pragma once

#include <QObject>
#include <QTimer>

#include <limits>

#include <QCoro/QCoroTask>

class ImportService;
class SettingsManager;

// The periodic subscription update. Each tick updates the subscriptions that are due (forced
// updates are the screens' business) and then increments the update counter, which the connection
// screen follows. A tick that finds an import or update still running is skipped.
class SubscriptionUpdater : public QObject {
    Q_OBJECT
    Q_PROPERTY(int updateCounter READ updateCounter NOTIFY updateCounterChanged)

public:
    // The shortest period, in minutes; a smaller stored interval is read as this.
    static constexpr int minimumIntervalMinutes = 15;
    static constexpr int defaultIntervalMinutes = 1440;
    // The longest period a timer can run; a larger stored interval is read as this.
    static constexpr int maximumIntervalMinutes = std::numeric_limits<int>::max() / 60000;

    SubscriptionUpdater(ImportService& imports, SettingsManager& settings, QObject* parent = nullptr);
    static SubscriptionUpdater& shared();

    // (Re)starts the timer from the settings; does nothing while automatic updates are switched off.
    void start();
    void stop();

    [[nodiscard]] bool isRunning() const { return m_timer.isActive(); }
    [[nodiscard]] int intervalMinutes() const { return m_timer.interval() / 60000; }
    [[nodiscard]] int updateCounter() const { return m_counter; }

    // One tick, as the timer runs it.
    void tick();

signals:
    void updateCounterChanged(int counter);
    // After each automatic run, whatever its result.
    void tickFinished();

private:
    QCoro::Task<> runTick();

    ImportService& m_imports;
    SettingsManager& m_settings;
    QTimer m_timer;
    int m_counter = 0;
};
