#include "SettingsFixture.h"
#include "SettingsScreenModels.h"

#include <QSignalSpy>

using SettingsScreenModelsTest = SettingsFixture;

TEST_F(SettingsScreenModelsTest, TunnelNeedsAdministratorRights) {
    TrafficSettingsModel model(stores(), [this] { return admin; }, nullptr);
    EXPECT_EQ(model.modeText(), QStringLiteral("Системный прокси"));

    EXPECT_FALSE(model.chooseMode(1));
    EXPECT_EQ(settings.getPreferenceValue(AppConfig::prefVpnMode), QStringLiteral("proxy"));

    admin = true;
    EXPECT_TRUE(model.chooseMode(1));
    EXPECT_EQ(settings.getPreferenceValue(AppConfig::prefVpnMode), QStringLiteral("tunnel"));
    EXPECT_EQ(model.modeText(), QStringLiteral("Туннель"));

    admin = false;
    EXPECT_TRUE(model.chooseMode(0));
    EXPECT_EQ(settings.getPreferenceValue(AppConfig::prefVpnMode), QStringLiteral("proxy"));
}

TEST_F(SettingsScreenModelsTest, EmptyDnsIsStored) {
    TrafficSettingsModel model(stores(), [] { return false; }, nullptr);
    QSignalSpy changed(&model, &TrafficSettingsModel::changed);
    EXPECT_EQ(model.dns(), QStringLiteral("8.8.8.8"));
    model.setDns(QString());
    EXPECT_EQ(settings.getValue<QString>(QStringLiteral("pref_vpn_dns")), std::optional<QString>(QString()));
    EXPECT_EQ(model.dns(), QString());
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(SettingsScreenModelsTest, LanguageIsNotAvailableAndSavePositionToggles) {
    AppSettingsModel model(stores(), nullptr);
    const auto before = settings.notifier().value();
    EXPECT_EQ(model.chooseLanguage(), QStringLiteral("Недоступно"));
    EXPECT_EQ(settings.notifier().value(), before);

    QSignalSpy changed(&model, &AppSettingsModel::savePositionChanged);
    EXPECT_FALSE(model.savePosition());
    model.toggleSavePosition();
    EXPECT_TRUE(model.savePosition());
    EXPECT_EQ(changed.count(), 1);
}
