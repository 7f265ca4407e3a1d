#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ConfigsManager;
class SettingsManager;
class SingboxService;

// Measures the delay through configurations: the core fetches the test address (the setting
// "pref_latency_test_url") through each configuration's outbound alone, as the generator writes it,
// a bounded number at a time, apart from the running connection.
class LatencyTester : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool running READ isRunning NOTIFY runningChanged)

public:
    static constexpr int concurrency = 16;
    static constexpr int timeoutMs = 5000;

    // One configuration's outcome: the delay in milliseconds, or -1 and "timeout" / "error".
    struct Outcome {
        QString id;
        int delayMs = -1;
        QString error;
    };

    LatencyTester(SingboxService& core, ConfigsManager& configs, SettingsManager& settings, QObject* parent = nullptr);
    static LatencyTester& shared();

    // Tests the configurations and returns when all have an outcome, each given to `onResult` as it
    // arrives. A configuration that is gone or cannot be read is an "error" at once. Loads the core
    // library when needed; throws KelmoraError when it cannot, CoreError for a refused request.
    void testNow(const QStringList& ids, const std::function<void(const Outcome&)>& onResult);

    // The same on a worker thread: outcomes arrive as `result` signals on this object's thread, then
    // `finished`. Only the stored texts are read here; the configurations are read and the request is
    // built on the worker. Ignored while a test runs. False when the test could not begin (the reason
    // is logged).
    bool start(const QStringList& ids);
    [[nodiscard]] bool isRunning() const { return m_running; }

    // Ends a running test at once and waits for its worker: outcomes not in by then are dropped, and
    // `finished` follows. Called when the application is about to quit, so that quitting never waits
    // for a test.
    void cancel();

signals:
    void result(const QString& id, int delayMs, const QString& error);
    void finished();
    void runningChanged(bool running);

private:
    struct Prepared {
        QByteArray request;
        QStringList ids; // in the request's order
        QList<Outcome> unreadable;
    };
    // Builds the request from the stored texts, on any thread: it reads no store.
    // Stops early, with what it has, once `cancelled` is set.
    static Prepared prepare(const QString& url, const QByteArray& testId, const QStringList& ids,
                            std::vector<std::optional<QByteArray>> texts, const std::atomic<bool>* cancelled = nullptr);
    void setRunning(bool running);

    SingboxService& m_core;
    ConfigsManager& m_configs;
    SettingsManager& m_settings;
    bool m_running = false;
    QByteArray m_testId;                            // of the running test
    std::shared_ptr<std::atomic<bool>> m_cancelled; // of the running test
    quint64 m_tests = 0;
    QThreadPool m_worker; // one thread: one test at a time
};
