// Record stores: saving 10 000 configurations in one transaction, and listing 10 000.
#include "singbox/models/outbound/VlessOutbound.h"
#include "singbox/models/v2ray_transport/WebSocketTransport.h"
#include "storage/ConfigsManager.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

constexpr int count = 10000;

Configuration sample(int i) {
    auto outbound = std::make_unique<VlessOutbound>();
    outbound->tag = QStringLiteral("main");
    outbound->server = QStringLiteral("server%1.example.com").arg(i);
    outbound->serverPort = 443;
    outbound->uuid = QStringLiteral("2f0b6c1e-4a5d-4e8b-9c3f-%1").arg(i, 12, 10, QLatin1Char('0'));
    outbound->security = QStringLiteral("tls");
    OutboundTLS tls;
    tls.enabled = true;
    tls.serverName = outbound->server;
    tls.alpn = QStringList{QStringLiteral("h2"), QStringLiteral("http/1.1")};
    tls.utls = UTLSSettings{true, QStringLiteral("chrome")};
    outbound->tls = tls;
    auto ws = std::make_unique<WebSocketTransport>();
    ws->path = QStringLiteral("/ws");
    outbound->transport = std::move(ws);
    return Configuration(EConfigType::VLESS, QStringLiteral("Сервер %1").arg(i), std::move(outbound));
}

std::vector<Configuration> samples() {
    std::vector<Configuration> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i)
        list.push_back(sample(i));
    return list;
}

void BM_Save10000InOneTransaction(benchmark::State& state) {
    const std::vector<Configuration> configurations = samples();
    for (auto _ : state) {
        state.PauseTiming();
        // Created and destroyed outside the timed part: closing the store checkpoints its journal.
        auto dir = std::make_unique<QTemporaryDir>();
        auto store = std::make_unique<PreferencesStore>(dir->filePath(QStringLiteral("p.sqlite")));
        auto configs = std::make_unique<ConfigsManager>(*store);
        state.ResumeTiming();
        {
            auto transaction = store->transaction();
            for (const Configuration& configuration : configurations)
                configs->encodeConfig(QString(), configuration);
        }
        state.PauseTiming();
        if (configs->decodeConfigList().size() != count)
            state.SkipWithError("not all saved");
        configs.reset();
        store.reset();
        dir.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_Save10000InOneTransaction)->Unit(benchmark::kMillisecond);

void BM_List10000(benchmark::State& state) {
    QTemporaryDir dir;
    PreferencesStore store(dir.filePath(QStringLiteral("p.sqlite")));
    {
        ConfigsManager configs(store);
        auto transaction = store.transaction();
        for (const Configuration& configuration : samples())
            configs.encodeConfig(QString(), configuration);
    }
    // A fresh manager: the first listing parses every record, later ones reuse what is unchanged.
    ConfigsManager configs(store);
    if (state.range(0) == 0) {
        for (auto _ : state) {
            state.PauseTiming();
            auto fresh = std::make_unique<ConfigsManager>(store);
            state.ResumeTiming();
            benchmark::DoNotOptimize(fresh->getConfigurations().size());
            state.PauseTiming();
            fresh.reset();
            state.ResumeTiming();
        }
        state.SetItemsProcessed(state.iterations() * count);
        return;
    }
    for (auto _ : state) {
        const ConfigurationList list = configs.getConfigurations();
        if (list.size() != count)
            state.SkipWithError("not all listed");
        benchmark::DoNotOptimize(list.data());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_List10000)->Arg(0)->Arg(1)->ArgName("warm")->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
