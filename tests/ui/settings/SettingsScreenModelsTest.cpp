#include "SettingsFixture.h"
#include "SettingsScreenModels.h"

#include <QSignalSpy>

using SettingsScreenModelsTest = SettingsFixture;

TEST_F(SettingsScreenModelsTest, TunnelNeedsAdministratorRights) {
    TrafficSettingsModel model(
        stores(), [this] { return admin; }, nullptr);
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
    TrafficSettingsModel model(
        stores(), [] { return false; }, nullptr);
    QSignalSpy changed(&model, &TrafficSettingsModel::changed);
    EXPECT_EQ(model.dns(), QStringLiteral("8.8.8.8"));
    model.setDns(QString());
    EXPECT_EQ(settings.getValue<QString>(QStringLiteral("pref_vpn_dns")), std::optional<QString>(QString()));
    EXPECT_EQ(model.dns(), QString());
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(SettingsScreenModelsTest, DnsAddressFormsTheCoreCannotUseAreRefusedWithTheReason) {
    TrafficSettingsModel model(
        stores(), [] { return false; }, nullptr);
    for (const char* accepted :
         {"1.1.1.1", "1.1.1.1:5353", "2001:db8::1", "[2001:db8::1]:53", "udp://9.9.9.9", "tcp://1.1.1.1:53",
          "tls://1.1.1.1", "tls://dns.google:853", "https://1.1.1.1/dns-query", "https://dns.example/dns-query",
          "https://[2001:db8::1]:8443/dns-query"}) {
        EXPECT_EQ(model.setDns(QString::fromLatin1(accepted)), QString()) << accepted;
        EXPECT_EQ(model.dns(), QString::fromLatin1(accepted));
    }
    for (const char* refused :
         {"dns.google", "tcp://dns.google", "quic://1.1.1.1", "http://1.1.1.1/dns-query", "tls://", "1.1.1.1:0",
          "1.1.1.1:70000", "https://1.1.1.1/dns query", "https://1.1.1.1/dns-query?x=1", "tls://user@1.1.1.1",
          " 1.1.1.1", "[2001:db8::1", "h3://1.1.1.1/dns-query"}) {
        EXPECT_TRUE(model.setDns(QString::fromLatin1(refused)).startsWith(QStringLiteral("Неверный адрес DNS-сервера")))
            << refused;
        EXPECT_EQ(model.dns(), QStringLiteral("https://[2001:db8::1]:8443/dns-query")) << refused << " was stored";
    }
}

TEST_F(SettingsScreenModelsTest, DnsThroughVpnIsOffUntilToggled) {
    TrafficSettingsModel model(
        stores(), [] { return false; }, nullptr);
    QSignalSpy changed(&model, &TrafficSettingsModel::changed);
    EXPECT_FALSE(model.dnsThroughVpn());
    model.toggleDnsThroughVpn();
    EXPECT_TRUE(model.dnsThroughVpn());
    EXPECT_EQ(settings.getValue<bool>(QStringLiteral("pref_vpn_dns_through_vpn")), std::optional<bool>(true));
    EXPECT_EQ(changed.count(), 1);
    model.toggleDnsThroughVpn();
    EXPECT_FALSE(model.dnsThroughVpn());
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
