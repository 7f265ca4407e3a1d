// The program started as a real process with a profile of its own: a subscription served on loopback
// is imported through the import link that a second start hands over, the user answers the question
// with the keyboard (a virtual X server), and the store and the connection screen's lists show it.
#include "LoopbackHttpServer.h"
#include "ProgramTest.h"
#include "storage/ConfigsManager.h"
#include "storage/PreferencesStore.h"
#include "storage/SubscriptionsManager.h"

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
    ASSERT_TRUE(waitForItem(named(QStringLiteral("connectButton")), 20000)) << firstOutput().toStdString();
    ASSERT_TRUE(waitUntilGone(named(QStringLiteral("listsLoading")), 60000)) << firstOutput().toStdString();

    EXPECT_EQ(runSecond({QStringLiteral("kelmora://import/") + address}), 0);
    // The question opens with the focus on "Отмена"; the next button is "Да".
    const auto focused = [](const QString& name) {
        return [name](const QJsonObject& item) {
            return item.value(QStringLiteral("name")).toString() == name &&
                   item.value(QStringLiteral("focused")).toBool();
        };
    };
    ASSERT_TRUE(waitForItem(focused(QStringLiteral("cancelButton")), 20000)) << firstOutput().toStdString();
    // Shown, focused and active, the window still loses a key pressed at once; the pause was found to be enough.
    QTest::qWait(1500);
    pressKey(QStringLiteral("Tab"));
    ASSERT_TRUE(waitForItem(focused(QStringLiteral("yesButton")))) << firstOutput().toStdString();
    pressKey(QStringLiteral("space"));
    // The connection screen's lists show the subscription's card, titled with its host.
    ASSERT_TRUE(waitForItem(
        [](const QJsonObject& item) {
            return item.value(QStringLiteral("name")).toString() == QStringLiteral("title") &&
                   item.value(QStringLiteral("text")).toString() == QStringLiteral("127.0.0.1");
        },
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
