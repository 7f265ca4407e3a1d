// The program started as a real process with a profile of its own: a subscription served on loopback
// is imported through the import link that a second start hands over, the user answers the question
// with the keyboard (a virtual X server), and the store and the connection screen's lists show it.
#include "LoopbackHttpServer.h"
#include "ProgramTest.h"
#include "storage/ConfigsManager.h"
#include "storage/PreferencesStore.h"
#include "storage/SubscriptionsManager.h"
#include "utils/LogRedaction.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

class DeepLinkImportTest : public ProgramTest {
protected:
    DeepLinkImportTest() : ProgramTest(QStringLiteral(KELMORA_PROGRAM)) {}

    // A display of its own, apart from the single-instance tests', so both can run at once.
    bool startXvfb() { return ProgramTest::startXvfb(520); }
};

TEST_F(DeepLinkImportTest, SubscriptionFromAnImportLinkReachesTheStoreAndTheScreen) {
    if (!startXvfb())
        GTEST_SKIP() << "needs Xvfb and xdotool for keyboard input";
    const QByteArray body =
        QByteArray("vless://0b1c2d3e-1111-2222-3333-444455556666@v.example.com:443?security=tls#One\n"
                   "trojan://secret@t.example.com:443#Two\n"
                   "ss://") +
        QByteArray("aes-128-gcm:pass").toBase64() + "@10.0.0.1:8388#Three\n";
    LoopbackHttpServer server;
    server.serve({200,
                  {{"subscription-userinfo", "upload=1073741824; download=1073741824; total=10737418240"}},
                  body.toBase64()});
    const QString address = server.url(QStringLiteral("/sub"));

    startFirst();
    ASSERT_TRUE(firstSays(QStringLiteral("Connection lists: 0 subscriptions (0 with provider), 0 of their "
                                         "configurations, 0 stand-alone configurations")))
        << firstOutput().toStdString();

    EXPECT_EQ(runSecond({QStringLiteral("kelmora://import/") + address}), 0);
    ASSERT_TRUE(firstSays(QStringLiteral("Deeplink received: kelmora://import/") + LogRedaction::redactLink(address)));
    QTest::qWait(1500); // the confirmation opens; on a loaded machine it takes a while
    // The question opens with the focus on "Отмена"; the next button is "Да".
    pressKey(QStringLiteral("Tab"));
    pressKey(QStringLiteral("space"));
    // The import ends by opening a fresh connection screen, whose lists show the subscription.
    ASSERT_TRUE(firstSays(QStringLiteral("Connection lists: 1 subscriptions (0 with provider), 3 of their "
                                         "configurations, 0 stand-alone configurations"),
                          20000))
        << firstOutput().toStdString();
    EXPECT_EQ(server.requests().size(), 1);

    first->kill();
    first->waitForFinished(5000);
    PreferencesStore store(storePath());
    ConfigsManager configs(store);
    SubscriptionsManager subscriptions(store, configs);
    const SubscriptionList stored = subscriptions.decodeSubscriptions();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].second.url, address);
    EXPECT_EQ(stored[0].second.userInfo, "upload=1073741824; download=1073741824; total=10737418240");
    QStringList remarks;
    for (const auto& [id, configuration] : configs.getSubConfigurations(stored[0].first))
        remarks << configuration.remarks;
    EXPECT_EQ(remarks, (QStringList{"One", "Two", "Three"}));
    EXPECT_TRUE(configs.getConfigurations().empty());
}

} // namespace
