// Preferences store: 100 000 setting writes inside one transaction, and 100 000 reads.
#include "storage/PreferencesStore.h"
#include "storage/SettingsManager.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int count = 100000;

void BM_WritesInOneTransaction(benchmark::State& state) {
    QTemporaryDir dir;
    PreferencesStore store(dir.filePath(QStringLiteral("p.sqlite")));
    SettingsManager settings(store, [] { return true; });
    qint64 round = 0;
    for (auto _ : state) {
        auto transaction = store.transaction();
        for (int i = 0; i < count; ++i)
            settings.setValue(QStringLiteral("bench_%1").arg(i), PrefValue(round + i));
        ++round;
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_WritesInOneTransaction)->Unit(benchmark::kMillisecond);

void BM_Reads(benchmark::State& state) {
    QTemporaryDir dir;
    PreferencesStore store(dir.filePath(QStringLiteral("p.sqlite")));
    SettingsManager settings(store, [] { return true; });
    {
        auto transaction = store.transaction();
        for (int i = 0; i < count; ++i)
            store.setString(QStringLiteral("settings_bench_%1").arg(i), QStringLiteral("v"));
    }
    settings.initSettings();
    QStringList names;
    for (int i = 0; i < count; ++i)
        names.append(QStringLiteral("bench_%1").arg(i));
    for (auto _ : state) {
        for (const QString& name : names)
            benchmark::DoNotOptimize(settings.getValue<QString>(name));
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_Reads)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
