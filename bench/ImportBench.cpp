// Importing a base64 subscription body of N links, served from a loopback server, through
// updateSub end to end: download, decode, parse, replace the subscription's configurations.
#include "LoopbackHttpServer.h"
#include "TestSupport.h"
#include "log/LogUtil.h"
#include "storage/ConfigsManager.h"
#include "storage/SettingsManager.h"
#include "storage/SubscriptionsManager.h"
#include "subscription/ImportService.h"
#include "subscription/WebUtil.h"

#include <QCoreApplication>

#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>

namespace {

QByteArray body(int links) {
    QString text;
    for (int i = 0; i < links; ++i) {
        switch (i % 4) {
        case 0:
            text += QStringLiteral("vless://b831381d-6324-4d53-ad4f-8cda48b3%1@s%1.example.com:443?security=tls&"
                                   "sni=s%1.example.com&type=ws&path=%2Fws#vless-%1\n")
                        .arg(i, 4, 10, QLatin1Char('0'));
            break;
        case 1:
            text += QStringLiteral("trojan://password%1@t%1.example.com:443?sni=t%1.example.com#trojan-%1\n").arg(i);
            break;
        case 2:
            text += QStringLiteral("ss://") + QByteArray("aes-128-gcm:pass").toBase64() +
                    QStringLiteral("@10.0.%1.%2:8388#ss-%3\n").arg(i / 250 % 250).arg(i % 250).arg(i);
            break;
        default:
            text += QStringLiteral("vless://b831381d-6324-4d53-ad4f-8cda48b3%1@v%1.example.net:8443?security=none&"
                                   "type=tcp#plain-%1\n")
                        .arg(i, 4, 10, QLatin1Char('0'));
        }
    }
    return text.toUtf8().toBase64();
}

void BM_UpdateSubscription(benchmark::State& state) {
    const int links = static_cast<int>(state.range(0));
    LoopbackHttpServer server;
    server.serve(LoopbackHttpServer::Response{200, {{"Content-Type", "text/plain"}}, body(links)});
    TempStore temp;
    SettingsManager settings(temp.store(), [] { return true; });
    settings.initSettings();
    ConfigsManager configs(temp.store());
    SubscriptionsManager subscriptions(temp.store(), configs);
    const ClientIdentity identity{QStringLiteral("kelmora/bench"), QStringLiteral("Linux"), {}, {}, {}, {}};
    ImportService service(
        temp.store(), configs, subscriptions, settings,
        ImportService::Fetcher{[identity](QString url) { return WebUtil::getSubUrlContent(std::move(url), identity); },
                               [](QString url) { return WebUtil::getUrlContent(std::move(url)); }});
    Subscription subscription;
    subscription.remarks = QStringLiteral("bench");
    subscription.url = server.url();
    const QString id = subscriptions.encodeSubscription(QString(), subscription);
    for (auto _ : state) {
        const int result = QCoro::waitFor(service.updateSub(id));
        if (result != 1)
            state.SkipWithError("update failed");
    }
    if (configs.getSubConfigurations(id).size() != static_cast<size_t>(links))
        state.SkipWithError("not every link was imported");
    state.SetItemsProcessed(state.iterations() * links);
}
BENCHMARK(BM_UpdateSubscription)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
