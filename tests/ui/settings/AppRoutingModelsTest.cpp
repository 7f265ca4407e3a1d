#include "AppRoutingModels.h"
#include "SettingsFixture.h"

#include <QTemporaryDir>

using AppRoutingModelsTest = SettingsFixture;

namespace {

const QString ownName = QStringLiteral("kelmora");

} // namespace

TEST_F(AppRoutingModelsTest, FeatureSwitchOnlyWorksInTunnelMode) {
    RoutingAppSettingsModel model(stores(), ownName, nullptr);
    model.load();
    ASSERT_TRUE(model.proxyMode());
    EXPECT_EQ(model.toggleFeature(), QStringLiteral("Недоступно в режиме прокси"));
    EXPECT_FALSE(settings.getPreferenceValue(AppConfig::prefVpnBypassApps));

    settings.setVpnMode(QStringLiteral("tunnel"));
    model.load();
    EXPECT_EQ(model.toggleFeature(), QString());
    EXPECT_TRUE(settings.getPreferenceValue(AppConfig::prefVpnBypassApps));
    EXPECT_TRUE(model.bypassApps());
}

TEST_F(AppRoutingModelsTest, OwnExecutableIsRefused) {
    RoutingAppSettingsModel model(stores(), ownName, nullptr);
    model.load();
    EXPECT_EQ(model.addFromFile(QStringLiteral("/opt/kelmora/kelmora")), QStringLiteral("Действие отменено"));
    EXPECT_EQ(model.addFromFile(QStringLiteral("file:///opt/kelmora/kelmora")), QStringLiteral("Действие отменено"));
    EXPECT_EQ(model.addFromProcess({{QStringLiteral("processName"), ownName},
                                    {QStringLiteral("path"), QStringLiteral("/opt/kelmora/kelmora")}}),
              QStringLiteral("Действие отменено"));
    EXPECT_TRUE(apps.getRulesetList().isEmpty());
    EXPECT_FALSE(SystemUtil::ownExecutableName().isEmpty());
}

TEST_F(AppRoutingModelsTest, AddedProgramsGetTheNewRuleValues) {
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("no-description-tool"));
    RoutingAppSettingsModel model(stores(), ownName, nullptr);
    model.load();

    EXPECT_EQ(model.addFromFile(QUrl::fromLocalFile(program).toString()), QString());
    EXPECT_EQ(model.addFromProcess({{QStringLiteral("processName"), QStringLiteral("app")},
                                    {QStringLiteral("displayName"), QStringLiteral("An App")},
                                    {QStringLiteral("path"), QStringLiteral("/usr/bin/app")}}),
              QString());
    EXPECT_EQ(model.addFromProcess({{QStringLiteral("processName"), QStringLiteral("app")},
                                    {QStringLiteral("displayName"), QStringLiteral("An App")},
                                    {QStringLiteral("path"), QStringLiteral("/usr/bin/app")}}),
              QString())
        << "a program picked twice gets two rules";
    EXPECT_EQ(model.addFromProcess({{QStringLiteral("processName"), QString()}, {QStringLiteral("path"), QString()}}),
              QString());

    const auto rules = apps.getRulesets();
    ASSERT_EQ(rules.size(), 4u);
    EXPECT_EQ(model.ruleIds().size(), 4);
    EXPECT_EQ(rules[0].second, RoutingAppSettingsModel::newRule(QStringLiteral("no-description-tool"),
                                                                QStringLiteral("no-description-tool"), program));
    EXPECT_EQ(rules[1].second.remarks, QStringLiteral("An App"));
    EXPECT_EQ(rules[1].second.protocol, QStringLiteral("http,tls,quic"));
    EXPECT_EQ(rules[1].second.outbound, QStringLiteral("direct"));
    EXPECT_EQ(rules[3].second, RoutingAppSettingsModel::newRule({}, {}, {})) << "an entry with an empty path";

    model.clearAll();
    EXPECT_TRUE(apps.getRulesetList().isEmpty());
}

TEST_F(AppRoutingModelsTest, EditorKeepsUnknownValuesUntilChosen) {
    RulesetApp stored =
        RoutingAppSettingsModel::newRule(QStringLiteral("App"), QStringLiteral("app"), QStringLiteral("/usr/bin/app"));
    stored.outbound = QStringLiteral("reject");
    stored.network = QStringLiteral("sctp");
    const QString id = apps.encodeRuleset({}, stored);

    RoutingAppEditModel editor(stores(), nullptr);
    editor.setRuleId(id);
    editor.load();
    ASSERT_EQ(editor.status(), RoutingAppEditModel::Status::Ready);
    EXPECT_EQ(editor.outboundIndex(), 0);
    EXPECT_EQ(editor.networkIndex(), 0);
    for (const char* name : {"http", "tls", "quic"})
        editor.setProtocol(QString::fromLatin1(name), false);
    ASSERT_EQ(editor.save(), QString());
    RulesetApp saved = *apps.decodeRuleset(id);
    EXPECT_EQ(saved.outbound, QStringLiteral("reject"));
    EXPECT_EQ(saved.network, QStringLiteral("sctp"));
    EXPECT_EQ(saved.protocol, QString()) << "every chip removed";

    editor.chooseOutbound(0);
    editor.setName(QString());
    EXPECT_EQ(editor.save(), QStringLiteral("Нужно заполнить"));
    EXPECT_EQ(apps.decodeRuleset(id)->outbound, QStringLiteral("reject")) << "nothing stored";
    editor.setName(QStringLiteral("Renamed"));
    ASSERT_EQ(editor.save(), QString());
    EXPECT_EQ(apps.decodeRuleset(id)->outbound, QStringLiteral("proxy"));

    RoutingAppEditModel missing(stores(), nullptr);
    missing.setRuleId(QStringLiteral("0123"));
    missing.load();
    EXPECT_EQ(missing.status(), RoutingAppEditModel::Status::Ready) << "a missing rule opens with the defaults";
    EXPECT_EQ(missing.outboundIndex(), 1);
    EXPECT_TRUE(missing.enabled());
}
