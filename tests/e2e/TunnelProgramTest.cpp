// The whole program in tunnel mode: Kelmora, run as root inside the client namespace of support/Namespaces.h
// with "Туннель" chosen, connects by a deep link, and a program there without any proxy settings reaches the
// origin in the server namespace by way of v2ray; disconnecting gives the routing back as it was. With
// "Блокировать трафик без VPN" switched on in the window, a killed program leaves nothing through until "Выход".
#include "ProgramTest.h"
#include "singbox/ConnectionControl.h"
#include "storage/ConfigsManager.h"
#include "storage/PreferencesStore.h"
#include "storage/SettingsManager.h"
#include "subscription/ImportService.h"
#include "support/Namespaces.h"
#include "support/Process.h"

#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace kelmora::engine::test;

class TunnelProgramTest : public ProgramTest {
protected:
    TunnelProgramTest() : ProgramTest(QStringLiteral(KELMORA_PROGRAM)) {}

    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "tunnel tests need root: they make network namespaces and a TUN device";
        ProgramTest::SetUp();
        ASSERT_TRUE(net.ok()) << "could not make the namespaces";
        peers = std::make_unique<NamespacePeers>(net, dir);
        ASSERT_TRUE(peers->ready()) << peers->output();
        ASSERT_TRUE(net.settle());
        dir.write("small", "through the tunnel\n");
        QDir(profile.path()).mkpath(QStringLiteral("data/Kelmora"));
    }

    void storeTunnelConfiguration() {
        PreferencesStore store(storePath());
        ConfigsManager configs(store);
        const QString link =
            QStringLiteral("vless://%1@%2:%3?type=tcp&security=none#Ns")
                .arg(QString::fromLatin1(NamespacePeers::kUuid), QString::fromLatin1(Namespaces::kServer))
                .arg(NamespacePeers::kVlessPort);
        const std::optional<Configuration> configuration = ImportService::createConfigFromUrl(link);
        ASSERT_TRUE(configuration.has_value());
        configs.encodeConfig(QString(), *configuration);
        store.setString(SettingsManager::keyPrefix + QStringLiteral("pref_vpn_mode"), QStringLiteral("tunnel"));
        store.setString(SettingsManager::keyPrefix + QStringLiteral("pref_vpn_dns"),
                        QString::fromLatin1(Namespaces::kServer));
    }

    bool tunnelBecomes(bool up, int timeoutMs) {
        return QTest::qWaitFor(
            [&] {
                firstOutput();
                return up ? net.tunnelUp() : !net.deviceExists();
            },
            timeoutMs);
    }

    Namespaces net;
    TempDir dir;
    std::unique_ptr<NamespacePeers> peers;
};

TEST_F(TunnelProgramTest, ConnectsByADeepLinkAndCarriesAProgramWithoutProxySettings) {
    storeTunnelConfiguration();
    const std::string before = net.routing();
    startFirst(
        {QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), QString::fromStdString(net.client())});

    ASSERT_EQ(runSecond({QStringLiteral("kelmora://control/start")}), 0);
    ASSERT_TRUE(tunnelBecomes(true, 30000)) << firstOutput().toStdString();

    EXPECT_EQ(net.inClient("curl -sS --max-time 60 http://origin.test:" + std::to_string(NamespacePeers::kOriginPort) +
                           "/small"),
              "through the tunnel\n")
        << firstOutput().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return peers->accessLines() == 1; }, 5000)) << peers->accessLog();

    ASSERT_EQ(runSecond({QStringLiteral("kelmora://control/stop")}), 0);
    EXPECT_TRUE(tunnelBecomes(false, 20000)) << firstOutput().toStdString();
    EXPECT_EQ(net.routing(), before);
    EXPECT_EQ(first->state(), QProcess::Running) << "the program keeps running after disconnecting";
}

TEST_F(TunnelProgramTest, KillSwitchFromTheSettingsHoldsAfterACrashUntilExit) {
    if (!startXvfb(920))
        GTEST_SKIP() << "needs Xvfb and xdotool";
    storeTunnelConfiguration();
    const std::string before = net.routing();
    const QStringList inClient{QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"),
                               QString::fromStdString(net.client())};
    const std::string direct = "curl -sS --max-time 5 http://" + std::string(Namespaces::kServer) + ":" +
                               std::to_string(NamespacePeers::kOriginPort) + "/small";
    startFirst(inClient);

    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("tab/settings")))) << firstOutput().toStdString();
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("trafficSettings"))));
    ASSERT_TRUE(waitForItem(saying(QStringLiteral("Блокировать трафик без VPN"))));
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("killSwitchRow"))));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            PreferencesStore store(storePath());
            return store.getBool(SettingsManager::keyPrefix + QStringLiteral("pref_vpn_kill_switch")) == true;
        },
        5000));

    ASSERT_EQ(runSecond({QStringLiteral("kelmora://control/start")}), 0);
    ASSERT_TRUE(tunnelBecomes(true, 30000)) << firstOutput().toStdString();
    EXPECT_EQ(net.inClient(direct), "through the tunnel\n") << firstOutput().toStdString();

    first->kill();
    first->waitForFinished(5000);
    EXPECT_NE(net.inClient(direct), "through the tunnel\n");

    // The next start says why nothing gets through; "Выход" takes the block away.
    startFirst(inClient);
    EXPECT_TRUE(waitForItem(saying(ConnectionControl::blockLeftBehindNotice), 20000)) << firstOutput().toStdString();
    EXPECT_NE(net.inClient(direct), "through the tunnel\n");
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("moreMenu"))));
    ASSERT_TRUE(clickWhenShown(saying(QStringLiteral("Выход"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->state() == QProcess::NotRunning; }, 10000))
        << firstOutput().toStdString();
    EXPECT_TRUE(firstOutput().contains(ConnectionControl::blockRemovedNotice)) << firstOutput().toStdString();
    EXPECT_EQ(net.routing(), before);
    EXPECT_EQ(net.inClient(direct), "through the tunnel\n");
}

} // namespace
