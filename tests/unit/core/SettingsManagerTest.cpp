#include "TestSupport.h"
#include "storage/ConfigsManager.h"
#include "storage/SettingsManager.h"
#include "theme/ThemeManager.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace {

// Members are built in the order they are declared, so the store and the flag must stay above the
// settings, which use both. The lambda holds this, so a fixture must stay where it was built: in a
// copy it would still read the flag of the first object.
struct Fixture {
    explicit Fixture(bool admin = false) : admin(admin) {}
    TempStore temp;
    bool admin;
    SettingsManager settings{temp.store(), [this] { return admin; }};
};

} // namespace

TEST(SettingsManagerTest, EmptyStoreReadsDefaults) {
    Fixture f(true);
    f.settings.initSettings();
    EXPECT_EQ(f.settings.getPreferenceValue(AppConfig::prefVpnMode), QStringLiteral("proxy"));
    EXPECT_EQ(f.settings.getVpnDns(), QStringLiteral("8.8.8.8"));
    EXPECT_EQ(f.settings.getRoutingMode(), QStringLiteral("proxy"));
    EXPECT_EQ(f.settings.getPreferenceValue(AppConfig::prefRoutingDomainStrategy), QStringLiteral("AsIs"));
    EXPECT_FALSE(f.settings.getPreferenceValue(AppConfig::prefVpnBypassApps));
    EXPECT_FALSE(f.settings.getPreferenceValue(AppConfig::prefAppSavePosition));
    EXPECT_TRUE(f.settings.getPreferenceValue(AppConfig::prefAutoUpdateSubscription));
    EXPECT_EQ(f.settings.getPreferenceValue(AppConfig::prefAutoUpdateInterval), QStringLiteral("1440"));
    // getValue() knows no default and reports an unset key as an empty optional, unlike
    // getPreferenceValue() above.
    EXPECT_EQ(f.settings.getValue<int>(QStringLiteral("window_width")), std::nullopt);
    EXPECT_TRUE(f.settings.isProxyMode());
    // Reading defaults must not write them. This holds with administrator rights; without them the
    // start stores proxy mode, as the last test shows.
    EXPECT_EQ(f.temp.store().size(), 0);
}

TEST(SettingsManagerTest, TunnelWithoutAdministratorBecomesProxyInStoreAndMemory) {
    for (const bool admin : {false, true}) {
        Fixture f(admin);
        f.temp.store().setString(QStringLiteral("settings_pref_vpn_mode"), QStringLiteral("tunnel"));
        f.temp.store().setString(QStringLiteral("settings_pref_vpn_dns"), QStringLiteral("1.1.1.1"));
        f.temp.store().setString(QStringLiteral("unrelated"), QStringLiteral("x"));
        f.settings.initSettings();

        const QString expected = admin ? QStringLiteral("tunnel") : QStringLiteral("proxy");
        EXPECT_EQ(f.settings.getPreferenceValue(AppConfig::prefVpnMode), expected);
        // Read through a reopened store, so the change from tunnel to proxy must have reached the
        // file and not just the notifier.
        EXPECT_EQ(f.temp.reopen().getString(QStringLiteral("settings_pref_vpn_mode")), expected);
        EXPECT_EQ(f.settings.getVpnDns(), QStringLiteral("1.1.1.1"));
        // This key lacks the settings prefix, so loading must pass it over.
        EXPECT_FALSE(f.settings.notifier()[QStringLiteral("unrelated")].has_value());
    }
}

TEST(SettingsManagerTest, UnsupportedTypeIsRefusedAndNotifiesNobody) {
    Fixture f(true);
    f.settings.initSettings();
    QSignalSpy spy(&f.settings.notifier(), &PreferencesNotifier::changed);
    // A fractional number, a list and an empty variant: none of them is a text, an integer or a
    // boolean.
    for (const QVariant& bad : {QVariant(1.5), QVariant(QStringList{QStringLiteral("a")}), QVariant()}) {
        try {
            f.settings.setValue(QStringLiteral("pref_x"), bad);
            // Reached only if nothing was thrown; it records a failure and lets the loop go on to
            // the next value.
            ADD_FAILURE() << "accepted " << bad.typeName();
        } catch (const ArgumentError& e) {
            // The message names the key as the caller gave it, without the prefix used in the
            // store.
            EXPECT_EQ(e.message(), QStringLiteral("Unsupported type for key: pref_x"));
        }
    }
    // The refusal has to come before both the signal and the write, so neither may have happened.
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(f.temp.store().contains(QStringLiteral("settings_pref_x")));
}

TEST(SettingsManagerTest, EveryWriteNotifiesOnceEvenWithTheSameValue) {
    Fixture f(true);
    f.settings.initSettings();
    QSignalSpy spy(&f.settings.notifier(), &PreferencesNotifier::changed);
    f.settings.setVpnDns(QStringLiteral("9.9.9.9"));
    f.settings.setVpnDns(QStringLiteral("9.9.9.9"));
    f.settings.setValue(QStringLiteral("window_x"), QVariant(120));
    f.settings.setValue(QStringLiteral("pref_app_save_position"), QVariant(true));
    // Two equal DNS writes, one integer and one boolean make 4: a write is announced without
    // comparing it with the current value.
    EXPECT_EQ(spy.count(), 4);
    EXPECT_EQ(f.settings.getValue<int>(QStringLiteral("window_x")), 120);
    EXPECT_EQ(f.temp.store().getInt(QStringLiteral("settings_window_x")), 120);
    EXPECT_EQ(f.settings.notifier().toVariantMap().value(QStringLiteral("pref_vpn_dns")), QStringLiteral("9.9.9.9"));
}

TEST(SettingsManagerTest, ReadingAnotherTypeIsAnError) {
    Fixture f(true);
    f.temp.store().setInt(QStringLiteral("settings_pref_auto_update_interval"), 60);
    f.settings.initSettings();
    // The stored integer 60 is not converted to the text this preference expects. The error comes
    // on reading; initSettings() has to get past the wrong type without throwing.
    EXPECT_THROW((void)f.settings.getPreferenceValue(AppConfig::prefAutoUpdateInterval), TypeError);
}

TEST(SettingsManagerTest, ResetSettingsKeepsEverythingOutsideSettings) {
    Fixture f(true);
    PreferencesStore& store = f.temp.store();
    store.setString(QStringLiteral("configurations"), QStringLiteral("[\"abc\"]"));
    store.setString(QStringLiteral("config_abc"), QStringLiteral("{}"));
    // Named like a preference but stored without the settings prefix, so the reset has to leave it
    // alone along with the other three keys.
    store.setBool(QStringLiteral("pref_ui_mode_night"), false);
    store.setString(QStringLiteral("DEVICE_ID"), QStringLiteral("id"));
    f.settings.initSettings();
    f.settings.setValue(QStringLiteral("pref_routing_mode"), QVariant(QStringLiteral("direct")));
    f.settings.setValue(QStringLiteral("window_x"), QVariant(10));

    f.settings.resetSettings();

    EXPECT_EQ(f.settings.getRoutingMode(), QStringLiteral("proxy"));
    EXPECT_EQ(f.settings.getValue<int>(QStringLiteral("window_x")), std::nullopt);
    PreferencesStore& reopened = f.temp.reopen();
    // The four outside keys remain. The two settings are gone, and no defaults were written in
    // their place.
    EXPECT_EQ(reopened.size(), 4);
    EXPECT_EQ(reopened.getBool(QStringLiteral("pref_ui_mode_night")), false);
    EXPECT_EQ(reopened.getString(QStringLiteral("DEVICE_ID")), QStringLiteral("id"));
}

TEST(SettingsManagerTest, ResetSettingsReportsAFailedCommitAndKeepsTheSettings) {
    Fixture f(true);
    f.settings.setValue(QStringLiteral("pref_vpn_dns"), QVariant(QStringLiteral("1.1.1.1")));
    {
        // The removals only touch pages in memory; the commit is the first write to the file, and a file
        // size limit of zero makes it fail (EFBIG instead of the default SIGXFSZ).
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit previous{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
        rlimit none = previous;
        // Only the soft limit is lowered. An unprivileged process may raise that again up to the
        // hard limit, whereas a lowered hard limit could not be undone.
        none.rlim_cur = 0;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
        EXPECT_THROW(f.settings.resetSettings(), StoreError);
        ::setrlimit(RLIMIT_FSIZE, &previous);
        // The handler comes back after the limit, so that no write in between can meet the default
        // action of SIGXFSZ, which ends the process.
        std::signal(SIGXFSZ, previousHandler);
    }
    EXPECT_EQ(f.settings.getVpnDns(), QStringLiteral("1.1.1.1"));
    EXPECT_EQ(f.temp.reopen().getString(QStringLiteral("settings_pref_vpn_dns")), QStringLiteral("1.1.1.1"));
}

TEST(SettingsManagerTest, HardResetEmptiesTheStore) {
    Fixture f(true);
    f.temp.store().setString(QStringLiteral("config_abc"), QStringLiteral("{}"));
    f.temp.store().setString(QStringLiteral("settings_pref_vpn_dns"), QStringLiteral("1.1.1.1"));
    f.settings.initSettings();
    f.settings.hardReset();
    EXPECT_EQ(f.temp.reopen().size(), 0);
    EXPECT_EQ(f.settings.getVpnDns(), QStringLiteral("8.8.8.8"));

    // Without administrator rights the reload writes nothing either: no stored mode reads as proxy.
    Fixture user(false);
    user.temp.store().setString(QStringLiteral("config_abc"), QStringLiteral("{}"));
    user.settings.hardReset();
    EXPECT_EQ(user.temp.reopen().size(), 0);
    EXPECT_TRUE(user.settings.isProxyMode());
}
