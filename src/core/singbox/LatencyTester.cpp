/*
 * Measures delays in two ways that share one request builder: testNow calls the core on the
 * caller's thread, while start hands the same work to a one-thread pool. The worker posts its
 * outcomes back as queued calls, so the signals and m_running stay on the tester's own thread,
 * where start and cancel belong too because m_running has no lock. Each background test has its
 * own cancel flag and test id, which cancel uses to stop it before waiting for the worker.
 */
#include "LatencyTester.h"

#include "constants/AppConfig.h"
#include "singbox/SingboxService.h"
#include "singbox/VpnConfigService.h"
#include "storage/ConfigsManager.h"
#include "storage/SettingsManager.h"
#include "utils/Errors.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <QThreadPool>
#include <nlohmann/json.hpp>

LatencyTester::LatencyTester(SingboxService& core, ConfigsManager& configs, SettingsManager& settings, QObject* parent)
    : QObject(parent), m_core(core), m_configs(configs), m_settings(settings) {
    // `finished` can be delivered while the worker is still leaving its function; a test started
    // from that slot then waits in the pool instead of overlapping it.
    m_worker.setMaxThreadCount(1);
    if (QCoreApplication::instance() != nullptr)
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &LatencyTester::cancel);
}

LatencyTester& LatencyTester::shared() {
    // SingboxService::shared() is evaluated first and so is destroyed after this tester, which
    // keeps m_core valid to the end.
    static LatencyTester tester(SingboxService::shared(), ConfigsManager::shared(), SettingsManager::shared());
    return tester;
}

LatencyTester::Prepared LatencyTester::prepare(const QString& url, const QByteArray& testId, const QStringList& ids,
                                               std::vector<std::optional<QByteArray>> texts,
                                               const std::atomic<bool>* cancelled) {
    Prepared prepared;
    // The outbounds are written into the request's text one by one: a parsed tree of them all would take
    // several times the room.
    Json head = Json::object();
    head["url"] = url.toStdString();
    head["concurrency"] = concurrency;
    head["timeout_ms"] = timeoutMs;
    if (!testId.isEmpty())
        head["test_id"] = testId.toStdString();
    std::string request = head.dump();
    // The object is left open so that the array can be appended: `{"url":"u"}` becomes
    // `{"url":"u"` and then `{"url":"u","outbounds":[`.
    request.pop_back(); // the closing brace
    request += R"(,"outbounds":[)";
    // `texts` runs parallel to `ids` and must hold an entry for each of them, an empty optional
    // standing for a configuration that was not found.
    for (qsizetype i = 0; i < ids.size() && !(cancelled && *cancelled); ++i) {
        std::optional<QByteArray>& text = texts[static_cast<size_t>(i)];
        try {
            if (!text)
                throw KelmoraError(QStringLiteral("no such configuration"));
            const Configuration configuration = Configuration::fromJsonText(QString::fromUtf8(*text));
            // Frees the stored text once it is parsed, so the texts shrink while the request
            // grows.
            text.reset();
            if (!configuration.singBoxOutbound)
                throw KelmoraError(QStringLiteral("no outbound"));
            // Dumped before the request is touched: an exception here leaves no stray comma or
            // half an outbound behind.
            const std::string outbound = VpnConfigService::outboundDocument(*configuration.singBoxOutbound).dump();
            if (!prepared.ids.isEmpty())
                request += ',';
            request += outbound;
            // The core answers by position in the request, so an id is added just when its
            // outbound is. With a, b, c and b unreadable, this list is a, c and index 1 means c.
            prepared.ids.append(ids[i]);
        } catch (const std::exception&) {
            qDebug().noquote()
                << QStringLiteral("Latency test of %1: %2").arg(ids[i], errorText(std::current_exception()));
            prepared.unreadable.append({ids[i], -1, QStringLiteral("error")});
        }
    }
    request += "]}";
    prepared.request = QByteArray::fromStdString(request);
    return prepared;
}

void LatencyTester::testNow(const QStringList& ids, const std::function<void(const Outcome&)>& onResult) {
    m_core.initLibrary();
    // initLibrary logs its failures instead of throwing them, so this check is what tells the
    // caller.
    if (!m_core.isLoaded())
        throw KelmoraError(QStringLiteral("The core library is not loaded"));
    const Prepared prepared = prepare(m_settings.getPreferenceValue(AppConfig::prefLatencyTestUrl), QByteArray(), ids,
                                      m_configs.storedTexts(ids));
    for (const Outcome& outcome : prepared.unreadable)
        onResult(outcome);
    if (prepared.ids.isEmpty())
        return;
    // The empty test id and the untouched m_running mean that cancel does not reach this call.
    m_core.urlTest(prepared.request, [&](int index, int delayMs, const QString& error) {
        if (index >= 0 && index < prepared.ids.size())
            onResult({prepared.ids[index], delayMs, error});
    });
}

bool LatencyTester::start(const QStringList& ids) {
    if (m_running)
        return false;
    m_core.initLibrary();
    if (!m_core.isLoaded())
        return false;
    setRunning(true);
    // Gives "latency-1", "latency-2" and so on, so a cancel cannot hit a later test of this
    // tester.
    m_testId = QByteArrayLiteral("latency-") + QByteArray::number(++m_tests);
    // A new flag for each test, never a reset of the old one: calls still queued from a cancelled
    // test hold the old flag, which stays true, and are dropped even if another test has begun.
    m_cancelled = std::make_shared<std::atomic<bool>>(false);
    QPointer<LatencyTester> self(this);
    // Posts `deliver` to the tester's thread and checks the flag there, when it runs, since cancel
    // may come between the posting and the running.
    const auto whileCurrent = [self, cancelled = m_cancelled](auto deliver) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, cancelled, deliver = std::move(deliver)] {
                if (self && !*cancelled)
                    deliver(*self);
            },
            Qt::QueuedConnection);
    };
    // The captures are evaluated here, on the calling thread, so the settings and the store are
    // not read from the worker. `mutable` lets the texts be moved out.
    m_worker.start([whileCurrent, cancelled = m_cancelled, core = &m_core, testId = m_testId, ids,
                    url = m_settings.getPreferenceValue(AppConfig::prefLatencyTestUrl),
                    texts = m_configs.storedTexts(ids)]() mutable {
        const auto deliver = [&](const QString& id, int delayMs, const QString& error) {
            whileCurrent([id, delayMs, error](LatencyTester& tester) { emit tester.result(id, delayMs, error); });
        };
        const Prepared prepared = prepare(url, testId, ids, std::move(texts), cancelled.get());
        for (const Outcome& outcome : prepared.unreadable)
            deliver(outcome.id, outcome.delayMs, outcome.error);
        try {
            if (!prepared.ids.isEmpty() && !*cancelled)
                core->urlTest(prepared.request, [&](int index, int delayMs, const QString& error) {
                    if (index >= 0 && index < prepared.ids.size())
                        deliver(prepared.ids[index], delayMs, error);
                });
        } catch (const std::exception&) {
            // An exception ends the test for the whole request, so its ids are reported as errors.
            // After a cancel the core's call throws as well, but the flag then drops these
            // deliveries.
            const QString reason = errorText(std::current_exception());
            for (const QString& id : prepared.ids)
                deliver(id, -1, QStringLiteral("error"));
            whileCurrent(
                [reason](LatencyTester&) { qDebug().noquote() << QStringLiteral("Latency test failed: ") + reason; });
        }
        // Posted last, and queued calls keep their order, so `finished` follows the results.
        // Running is cleared first so that a slot on `finished` can call start again.
        whileCurrent([](LatencyTester& tester) {
            tester.setRunning(false);
            emit tester.finished();
        });
    });
    return true;
}

void LatencyTester::cancel() {
    if (!m_running)
        return;
    *m_cancelled = true;
    // The flag is set before this call, so a worker still building its request stops there, while
    // one inside the core is ended by id. Without both, the wait below could last as long as the
    // test.
    m_core.cancelUrlTest(m_testId);
    // Cannot deadlock on the worker's deliveries: they are queued and do not wait for this thread.
    m_worker.waitForDone();
    setRunning(false);
    emit finished();
}

void LatencyTester::setRunning(bool running) {
    if (m_running == running)
        return;
    m_running = running;
    emit runningChanged(running);
}
