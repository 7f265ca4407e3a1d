#include "DeepLinkHandler.h"
#include "FakeActions.h"
#include "services/SingleInstanceChannel.h"
#include "TestSupport.h"
#include "storage/SettingsManager.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const QString vlessLink = QStringLiteral("vless://0b1c2d3e@vpn.example.com:443?security=tls#Demo");

class DeepLinkHandlerTest : public testing::Test {
protected:
    DeepLinkHandlerTest() : settings(temp.store(), [] { return false; }) {
        settings.initSettings();
        QObject::connect(&service, &SingleInstanceChannel::deepLinkReceived, &handler, &DeepLinkHandler::handle);
    }

    void receive(const QString& text) { service.handleMessage(text); }

    TempStore temp;
    SettingsManager settings;
    FakeConnection connection;
    FakeImports imports;
    SingleInstanceChannel service{QStringLiteral("unused")};
    DeepLinkHandler handler{connection, imports, settings};
};

struct ControlCase {
    const char* command;
    bool connected;
    int toggles;
};

class ControlCommandTest : public DeepLinkHandlerTest, public testing::WithParamInterface<ControlCase> {};

TEST_P(ControlCommandTest, ActsOnlyInTheRightState) {
    connection.connected = GetParam().connected;
    receive(SingleInstanceChannel::controlPrefix + QString::fromLatin1(GetParam().command));
    processEvents();
    EXPECT_EQ(connection.toggles, GetParam().toggles);
}

INSTANTIATE_TEST_SUITE_P(Commands, ControlCommandTest,
                         testing::Values(ControlCase{"start", false, 1}, ControlCase{"start", true, 0},
                                         ControlCase{"stop", true, 1}, ControlCase{"stop", false, 0},
                                         ControlCase{"unknown", false, 0}, ControlCase{"Start", false, 0}));

TEST_F(DeepLinkHandlerTest, RestartWhileDisconnectedConnectsAfterThePause) {
    QElapsedTimer clock;
    clock.start();
    receive(SingleInstanceChannel::controlPrefix + QStringLiteral("restart"));
    processEvents();
    EXPECT_EQ(connection.toggles, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return connection.toggles == 1; }, 3000));
    EXPECT_GE(clock.elapsed(), DeepLinkHandler::restartPauseMs);
    EXPECT_EQ(connection.stops, 0);
    EXPECT_TRUE(connection.connected);
}

TEST_F(DeepLinkHandlerTest, RestartWhileConnectedStopsThenConnects) {
    connection.connected = true;
    receive(SingleInstanceChannel::controlPrefix + QStringLiteral("restart"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return connection.toggles == 1; }, 3000));
    EXPECT_EQ(connection.stops, 1);
    EXPECT_TRUE(connection.connected);
}

TEST_F(DeepLinkHandlerTest, ImportAsksFirstAndImportsOnlyOnYes) {
    QSignalSpy asked(&handler, &DeepLinkHandler::confirmationRequested);
    QSignalSpy opened(&handler, &DeepLinkHandler::connectionScreenRequested);
    receive(SingleInstanceChannel::importPrefix + vlessLink);
    ASSERT_EQ(asked.count(), 1);
    EXPECT_TRUE(asked.at(0).at(0).toString().contains(QStringLiteral("vless://vpn.example.com")));
    EXPECT_TRUE(imports.imported.isEmpty());
    EXPECT_TRUE(handler.isImporting());

    handler.answer(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !handler.isImporting(); }, 2000));
    EXPECT_EQ(imports.imported, QStringList{vlessLink}) << "through the screen's common import step";
    EXPECT_EQ(opened.count(), 1);
}

TEST_F(DeepLinkHandlerTest, DeclinedOrDismissedImportDoesNothing) {
    QSignalSpy opened(&handler, &DeepLinkHandler::connectionScreenRequested);
    receive(SingleInstanceChannel::importPrefix + vlessLink);
    handler.answer(false);
    processEvents();
    EXPECT_TRUE(imports.imported.isEmpty());
    EXPECT_FALSE(handler.isImporting());
    EXPECT_EQ(opened.count(), 0);
    // The next link is handled again.
    receive(SingleInstanceChannel::importPrefix + vlessLink);
    EXPECT_TRUE(handler.awaitingAnswer());
}

TEST_F(DeepLinkHandlerTest, AFailedImportStillOpensTheScreenAndTakesTheNextLink) {
    imports.fails = true;
    QSignalSpy opened(&handler, &DeepLinkHandler::connectionScreenRequested);
    receive(SingleInstanceChannel::importPrefix + QStringLiteral("not a link"));
    handler.answer(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return opened.count() == 1; }, 2000));
    EXPECT_FALSE(handler.isImporting());
    receive(SingleInstanceChannel::importPrefix + vlessLink);
    EXPECT_TRUE(handler.awaitingAnswer());
}

TEST_F(DeepLinkHandlerTest, ImportWhileAnotherIsRunningIsDropped) {
    QSignalSpy asked(&handler, &DeepLinkHandler::confirmationRequested);
    receive(SingleInstanceChannel::importPrefix + vlessLink);
    receive(SingleInstanceChannel::importPrefix + QStringLiteral("trojan://p@other.example.com:443"));
    EXPECT_EQ(asked.count(), 1);
    handler.answer(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !handler.isImporting(); }, 2000));
    EXPECT_EQ(imports.imported, QStringList{vlessLink});
}

TEST_F(DeepLinkHandlerTest, ResetsAskFirst) {
    settings.setValue(QStringLiteral("pref_vpn_dns"), PrefValue(QStringLiteral("1.1.1.1")));
    temp.store().setString(QStringLiteral("config_x"), QStringLiteral("{}"));
    QSignalSpy opened(&handler, &DeepLinkHandler::connectionScreenRequested);
    QSignalSpy resets(&handler, &DeepLinkHandler::resetDone);

    receive(SingleInstanceChannel::controlPrefix + QStringLiteral("reset-settings"));
    handler.answer(false);
    EXPECT_EQ(settings.getVpnDns(), QStringLiteral("1.1.1.1"));
    receive(SingleInstanceChannel::controlPrefix + QStringLiteral("reset-settings"));
    handler.answer(true);
    EXPECT_EQ(settings.getVpnDns(), QStringLiteral("8.8.8.8"));
    EXPECT_TRUE(temp.store().contains(QStringLiteral("config_x")));

    receive(SingleInstanceChannel::controlPrefix + QStringLiteral("hard-reset"));
    handler.answer(false);
    EXPECT_TRUE(temp.store().contains(QStringLiteral("config_x")));
    receive(SingleInstanceChannel::controlPrefix + QStringLiteral("hard-reset"));
    handler.answer(true);
    EXPECT_EQ(temp.store().size(), 0) << "the reload writes nothing that is already so";
    EXPECT_EQ(opened.count(), 2);
    EXPECT_EQ(resets.count(), 2);
}

TEST_F(DeepLinkHandlerTest, LinkReceivedBeforeAnyListenerGoesToTheFirstOneOnce) {
    SingleInstanceChannel early{QStringLiteral("unused")};
    early.handleMessage(SingleInstanceChannel::controlPrefix + QStringLiteral("start"));
    processEvents();
    DeepLinkHandler first{connection, imports, settings};
    QObject::connect(&early, &SingleInstanceChannel::deepLinkReceived, &first, &DeepLinkHandler::handle);
    EXPECT_EQ(connection.toggles, 0) << "handed on from the event loop, once the listener is complete";
    processEvents();
    EXPECT_EQ(connection.toggles, 1);
    QSignalSpy later(&early, &SingleInstanceChannel::deepLinkReceived);
    processEvents();
    EXPECT_EQ(later.count(), 0) << "only once";
    early.handleMessage(SingleInstanceChannel::controlPrefix + QStringLiteral("stop"));
    EXPECT_EQ(connection.toggles, 2) << "at once while someone listens";
}

TEST_F(DeepLinkHandlerTest, OnlyTheExactWakeupMessageAsksForTheWindow) {
    QSignalSpy wakeups(&service, &SingleInstanceChannel::wakeupRequested);
    QSignalSpy links(&service, &SingleInstanceChannel::deepLinkReceived);
    receive(QStringLiteral("wakeup"));
    EXPECT_EQ(wakeups.count(), 1);
    EXPECT_EQ(links.count(), 0);
    const QString link = SingleInstanceChannel::importPrefix + QStringLiteral("trojan://pw@wakeup.example.net:443");
    receive(link);
    EXPECT_EQ(wakeups.count(), 1);
    EXPECT_EQ(imports.imported.size(), 0) << "asked first";
    handler.answer(true);
    EXPECT_EQ(imports.imported, QStringList{link.mid(SingleInstanceChannel::importPrefix.size())});
}

TEST(DeepLinkDescription, NamesSchemeAndHostOfEachLink) {
    const QString vmessJson = QStringLiteral(R"({"v":"2","add":"vm.example.org","port":"443","id":"x"})");
    const QString vmess = QStringLiteral("vmess://") + QString::fromLatin1(vmessJson.toUtf8().toBase64());
    const QString block = QString::fromLatin1(
        (QStringLiteral("trojan://pw@t.example.net:443\n") + vmess + QStringLiteral("\n")).toUtf8().toBase64());
    EXPECT_EQ(DeepLinkHandler::describePayload(vlessLink), QStringList{QStringLiteral("vless://vpn.example.com")});
    EXPECT_EQ(DeepLinkHandler::describePayload(QStringLiteral("https://sub.example.com/s/abc")),
              QStringList{QStringLiteral("подписка sub.example.com")});
    EXPECT_EQ(DeepLinkHandler::describePayload(block),
              (QStringList{QStringLiteral("trojan://t.example.net"), QStringLiteral("vmess://vm.example.org")}));
}

} // namespace
