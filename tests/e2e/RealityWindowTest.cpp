// A REALITY server as providers hand them out, met the way a user meets it: its share link handed to the running
// window by a second start and confirmed there, the connect button pressed, a download through the proxy port,
// and afterwards `kelmora-cli test` giving the configuration a delay. Behind the REALITY server library
// (tests/peers/reality-server) is Debian's v2ray VLESS inbound, beside it a Go crypto/tls camouflage site.
#include "ProgramTest.h"
#include "storage/PreferencesStore.h"
#include "support/GoPeers.h"
#include "support/LocalServers.h"
#include "support/PatternBody.h"
#include "support/Peers.h"
#include "support/Process.h"

#include <QDir>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using namespace kelmora::engine::test;

constexpr unsigned short proxyPort = 12334;

class RealityWindowTest : public ProgramTest {
protected:
    RealityWindowTest() : ProgramTest(QStringLiteral(KELMORA_PROGRAM)) {}

    void SetUp() override {
        ProgramTest::SetUp();
        KELMORA_REQUIRE_GO_PEERS();
        if (!startXvfb(880))
            GTEST_SKIP() << "needs Xvfb and xdotool";
        ASSERT_FALSE(waitForPort(proxyPort, std::chrono::milliseconds(100))) << "port 12334 is taken already";
    }
};

TEST_F(RealityWindowTest, AnImportedRealityLinkConnectsFromTheWindowAndGetsADelay) {
    TempDir serverDir;
    V2rayServer v2ray(serverDir, {{"vless", V2rayServer::vlessTcpInbound()}});
    ASSERT_TRUE(v2ray.ready()) << v2ray.output();
    TempDir siteDir;
    TlsPeer::Options site;
    site.names = "camouflage.test";
    site.body = "the camouflage site";
    TlsPeer dest(siteDir, "dest", site);
    RealityServer::Options options;
    options.dest = "127.0.0.1:" + std::to_string(dest.port());
    options.destCertificate = dest.certificatePath();
    options.upstream = "127.0.0.1:" + std::to_string(v2ray.port("vless"));
    RealityServer server(siteDir, options);
    ASSERT_TRUE(dest.ready() && server.ready()) << server.output();
    HttpTestServer origin;

    QDir(profile.path()).mkpath(QStringLiteral("data/Kelmora"));
    {
        PreferencesStore store(storePath());
        store.setString(QStringLiteral("settings_pref_latency_test_url"),
                        QStringLiteral("http://127.0.0.1:%1/generate_204").arg(origin.port()));
    }
    startFirst();
    ASSERT_TRUE(waitForItem(named(QStringLiteral("connectButton")))) << firstOutput().toStdString();

    const QString link = QStringLiteral("vless://%1@127.0.0.1:%2?type=tcp&security=reality&pbk=%3&sid=0123456789abcdef"
                                        "&sni=camouflage.test&fp=chrome#Reality")
                             .arg(QString::fromLatin1(V2rayServer::kUuid))
                             .arg(server.port())
                             .arg(QString::fromStdString(server.publicKey()));
    ASSERT_EQ(runSecond({QStringLiteral("kelmora://import/") + link}), 0);
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("yesButton")))) << firstOutput().toStdString();
    ASSERT_TRUE(waitForItem(saying(QStringLiteral("Успешно")), 20000)) << firstOutput().toStdString();
    ASSERT_TRUE(waitForItem(saying(QStringLiteral("Reality")))) << firstOutput().toStdString();

    // The imported configuration is the selected one: the button connects through it.
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("connectButton"))));
    ASSERT_TRUE(waitForItem(saying(QStringLiteral("Подключено")), 30000)) << firstOutput().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([] { return waitForPort(proxyPort, std::chrono::milliseconds(50)); }, 30000));

    // "localhost" is a name, so the private-address bypass does not apply: the request goes through REALITY. The
    // server library holds its first client back while it probes the site, hence the generous time limit.
    const std::string url = "http://localhost:" + std::to_string(origin.port()) + "/bytes/65536";
    const ProcessResult result = runProcess({"curl", "-sS", "--max-time", "40", "--noproxy", "", "-x",
                                             "http://127.0.0.1:" + std::to_string(proxyPort), url});
    EXPECT_EQ(result.exitCode, 0) << firstOutput().toStdString();
    EXPECT_TRUE(result.output == patternBody(65536)) << result.output.size() << " bytes";
    EXPECT_NE(server.output().find("accepted"), std::string::npos) << server.output();
    EXPECT_NE(v2ray.accessLog().find("localhost:" + std::to_string(origin.port())), std::string::npos);

    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("connectButton"))));
    ASSERT_TRUE(waitForItem(saying(QStringLiteral("Не подключено")), 20000)) << firstOutput().toStdString();
    first->kill();
    first->waitForFinished(5000);

    // The CLI on the same profile tests the stored configuration through the same REALITY server.
    QProcess cli;
    cli.setProcessEnvironment(environment());
    cli.start(QStringLiteral(KELMORA_CLI), {QStringLiteral("--profile"), profile.path(), QStringLiteral("test")});
    ASSERT_TRUE(cli.waitForFinished(60000));
    const QString out = QString::fromUtf8(cli.readAllStandardOutput()).trimmed();
    EXPECT_EQ(cli.exitCode(), 0) << QString::fromUtf8(cli.readAllStandardError()).toStdString();
    const QStringList fields = out.split(QLatin1Char('\t'));
    ASSERT_EQ(fields.size(), 2) << out.toStdString();
    bool number = false;
    EXPECT_GE(fields[1].toInt(&number), 0) << out.toStdString();
    EXPECT_TRUE(number) << out.toStdString();
}

} // namespace
