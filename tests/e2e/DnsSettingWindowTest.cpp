// "Настройки трафика" in the real window: the "DNS через VPN" switch is stored, and a DNS address the core cannot
// use is refused with the notice that says why while a DNS over TLS address is kept.
#include "ProgramTest.h"
#include "storage/PreferencesStore.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

class DnsSettingWindowTest : public ProgramTest {
protected:
    DnsSettingWindowTest() : ProgramTest(QStringLiteral(KELMORA_PROGRAM)) {}

    void SetUp() override {
        ProgramTest::SetUp();
        if (!startXvfb(920))
            GTEST_SKIP() << "needs Xvfb and xdotool";
    }

    std::optional<QString> storedDns() const {
        return PreferencesStore(storePath()).getString(QStringLiteral("settings_pref_vpn_dns"));
    }

    // Opens the DNS row's dialog, replaces its text with `text` and confirms it.
    void enterDns(const QString& text) {
        ASSERT_TRUE(clickWhenShown(named(QStringLiteral("dnsRow"))));
        ASSERT_TRUE(clickWhenShown(named(QStringLiteral("field"))));
        pressKey(QStringLiteral("ctrl+a"));
        typeText(text);
        ASSERT_TRUE(clickWhenShown(named(QStringLiteral("okButton"))));
        ASSERT_TRUE(waitUntilGone(named(QStringLiteral("okButton"))));
    }

    std::optional<int> knobX() {
        for (const QJsonValue& row : shownItems(named(QStringLiteral("dnsThroughVpnRow")))) {
            const QJsonArray knobs = shownItems(named(QStringLiteral("knob")));
            const int rowY = row.toObject().value(QStringLiteral("rect")).toObject().value(QStringLiteral("y")).toInt();
            for (const QJsonValue& knob : knobs) {
                const QJsonObject rect = knob.toObject().value(QStringLiteral("rect")).toObject();
                if (std::abs(rect.value(QStringLiteral("y")).toInt() - rowY) < 60)
                    return rect.value(QStringLiteral("x")).toInt();
            }
        }
        return std::nullopt;
    }
};

TEST_F(DnsSettingWindowTest, DnsThroughVpnSwitchIsStoredAndUnusableAddressesAreRefused) {
    startFirst();
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("tab/settings")))) << firstOutput().toStdString();
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("trafficSettings"))));
    ASSERT_TRUE(waitForItem(saying(QStringLiteral("DNS через VPN"))));
    EXPECT_TRUE(waitForItem(saying(QStringLiteral("Отправлять запросы DNS через сервер VPN")), 2000));

    const std::optional<int> off = knobX();
    ASSERT_TRUE(off);
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("dnsThroughVpnRow"))));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return PreferencesStore(storePath()).getBool(QStringLiteral("settings_pref_vpn_dns_through_vpn")) == true;
        },
        5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return knobX() > off; }, 5000)) << "the switch does not show it on";

    enterDns(QStringLiteral("quic://1.1.1.1"));
    EXPECT_TRUE(waitForItem(saying(QStringLiteral("Неверный адрес DNS-сервера. Укажите IP-адрес (например, 8.8.8.8), "
                                                  "tcp://адрес, tls://адрес или https://адрес/dns-query"))))
        << firstOutput().toStdString();
    EXPECT_EQ(storedDns().value_or(QStringLiteral("8.8.8.8")), QStringLiteral("8.8.8.8"));
    EXPECT_TRUE(waitForItem(saying(QStringLiteral("8.8.8.8")), 2000)) << "the row still shows the stored address";

    enterDns(QStringLiteral("https://1.1.1.1/dns-query"));
    EXPECT_TRUE(waitForItem(saying(QStringLiteral("https://1.1.1.1/dns-query"))));
    EXPECT_EQ(storedDns(), QStringLiteral("https://1.1.1.1/dns-query"));
}

} // namespace
