// The core document for a connection with 1 000 enabled user rules.
#include "TestSupport.h"
#include "singbox/SingboxService.h"
#include "singbox/VpnConfigService.h"
#include "singbox/models/outbound/VlessOutbound.h"
#include "storage/ConfigsManager.h"
#include "storage/RulesetsDirectManager.h"
#include "storage/RulesetsForAppsManager.h"
#include "storage/RulesetsManager.h"
#include "storage/SettingsManager.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

void BM_GenerateWithThousandRules(benchmark::State& state) {
    TempStore temp;
    QTemporaryDir work;
    SettingsManager settings(temp.store(), [] { return true; });
    settings.initSettings();
    SingboxService core(work.filePath(QStringLiteral("assets")), work.filePath(QStringLiteral("kelmora")));
    RulesetsManager rulesets(temp.store());
    RulesetsDirectManager direct(temp.store());
    RulesetsForAppsManager apps(temp.store());
    {
        auto transaction = temp.store().transaction();
        for (int i = 0; i < 1000; ++i) {
            Ruleset rule;
            rule.remarks = QStringLiteral("rule %1").arg(i);
            rule.domainSuffix = QStringLiteral("example%1.com,example%1.net").arg(i);
            rule.port = QStringLiteral("80,443");
            rule.network = QStringLiteral("tcp");
            rule.outbound = i % 2 ? QStringLiteral("direct") : QStringLiteral("proxy");
            rulesets.encodeRuleset(QString(), rule);
        }
    }
    VpnConfigService generator(settings, core.workingDirectory(), rulesets, direct, apps);
    auto outbound = std::make_unique<VlessOutbound>();
    outbound->tag = QStringLiteral("main");
    outbound->server = QStringLiteral("example.com");
    outbound->serverPort = 443;
    outbound->uuid = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811");
    const Configuration configuration(EConfigType::VLESS, QStringLiteral("bench"), std::move(outbound));
    for (auto _ : state)
        benchmark::DoNotOptimize(generator.updateConfig(configuration));
}
BENCHMARK(BM_GenerateWithThousandRules)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
