#include "LatencyTester.h"

#include "constants/AppConfig.h"
#include "singbox/SingboxService.h"
#include "singbox/VpnConfigService.h"
#include "storage/ConfigsManager.h"
#include "storage/SettingsManager.h"
#include "utils/Errors.h"

#include <QDebug>
#include <QPointer>
#include <QThreadPool>

LatencyTester::LatencyTester(SingboxService& core, ConfigsManager& configs, SettingsManager& settings, QObject* parent)
    : QObject(parent), m_core(core), m_configs(configs), m_settings(settings) {}

LatencyTester& LatencyTester::shared() {
    static LatencyTester tester(SingboxService::shared(), ConfigsManager::shared(), SettingsManager::shared());
    return tester;
}

LatencyTester::Prepared LatencyTester::prepare(const QStringList& ids) {
    Prepared prepared;
    Json outbounds = Json::array();
    for (const QString& id : ids) {
        try {
            const std::optional<Configuration> configuration = m_configs.decodeConfig(id);
            if (!configuration || !configuration->singBoxOutbound)
                throw KelmoraError(QStringLiteral("no such configuration"));
            outbounds.push_back(VpnConfigService::outboundDocument(*configuration->singBoxOutbound));
            prepared.ids.append(id);
        } catch (const std::exception&) {
            qDebug().noquote() << QStringLiteral("Latency test of %1: %2").arg(id, errorText(std::current_exception()));
            prepared.unreadable.append({id, -1, QStringLiteral("error")});
        }
    }
    Json request = Json::object();
    request["url"] = m_settings.getPreferenceValue(AppConfig::prefLatencyTestUrl).toStdString();
    request["concurrency"] = concurrency;
    request["timeout_ms"] = timeoutMs;
    request["outbounds"] = std::move(outbounds);
    prepared.request = QByteArray::fromStdString(request.dump());
    return prepared;
}

void LatencyTester::testNow(const QStringList& ids, const std::function<void(const Outcome&)>& onResult) {
    m_core.initLibrary();
    if (!m_core.isLoaded())
        throw KelmoraError(QStringLiteral("The core library is not loaded"));
    const Prepared prepared = prepare(ids);
    for (const Outcome& outcome : prepared.unreadable)
        onResult(outcome);
    if (prepared.ids.isEmpty())
        return;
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
    Prepared prepared = prepare(ids);
    setRunning(true);
    for (const Outcome& outcome : prepared.unreadable)
        emit result(outcome.id, outcome.delayMs, outcome.error);
    QPointer<LatencyTester> self(this);
    QThreadPool::globalInstance()->start([self, core = &m_core, prepared = std::move(prepared)] {
        const auto deliver = [self](const QString& id, int delayMs, const QString& error) {
            QMetaObject::invokeMethod(
                self.data(),
                [self, id, delayMs, error] {
                    if (self)
                        emit self->result(id, delayMs, error);
                },
                Qt::QueuedConnection);
        };
        try {
            if (!prepared.ids.isEmpty())
                core->urlTest(prepared.request, [&](int index, int delayMs, const QString& error) {
                    if (index >= 0 && index < prepared.ids.size())
                        deliver(prepared.ids[index], delayMs, error);
                });
        } catch (const std::exception&) {
            const QString reason = errorText(std::current_exception());
            for (const QString& id : prepared.ids)
                deliver(id, -1, QStringLiteral("error"));
            QMetaObject::invokeMethod(
                self.data(), [reason] { qDebug().noquote() << QStringLiteral("Latency test failed: ") + reason; },
                Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (!self)
                    return;
                self->setRunning(false);
                emit self->finished();
            },
            Qt::QueuedConnection);
    });
    return true;
}

void LatencyTester::setRunning(bool running) {
    if (m_running == running)
        return;
    m_running = running;
    emit runningChanged(running);
}
