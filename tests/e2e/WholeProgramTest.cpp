// The whole program, end to end: Kelmora started offscreen with a profile of its own, a VLESS configuration
// for a local v2ray server stored beforehand with the program's own store code, connecting and
// disconnecting through deep links handed over by second starts, and a request through the proxy port
// that reaches a local HTTP server by way of that v2ray server.
#include "ProgramTest.h"
#include "TestSupport.h"
#include "storage/ConfigsManager.h"
#include "storage/PreferencesStore.h"
#include "subscription/ImportService.h"
#include "support/LocalServers.h"
#include "support/Peers.h"
#include "support/Process.h"

#include <QDir>
#include <QTest>

#include <gtest/gtest.h>


namespace {

using namespace kelmora::engine::test;

constexpr unsigned short proxyPort = 12334;

class WholeProgramTest : public ProgramTest {
protected:
    WholeProgramTest() : ProgramTest(QStringLiteral(KELMORA_PROGRAM)) {}

    void SetUp() override {
        ProgramTest::SetUp();
        // The store is written before the program starts.
        QDir(profile.path()).mkpath(QStringLiteral("data/Kelmora"));
        ASSERT_FALSE(waitForPort(proxyPort, std::chrono::milliseconds(100))) << "port 12334 is taken already";
    }

    void storeSelectedConfiguration(const QString& link) {
        PreferencesStore store(storePath());
        ConfigsManager configs(store);
        const std::optional<Configuration> configuration = ImportService::createConfigFromUrl(link);
        ASSERT_TRUE(configuration.has_value()) << link.toStdString();
        const QString id = configs.encodeConfig(QString(), *configuration);
        ASSERT_EQ(configs.getSelectedConfig(), id);
    }

    // Waits for the port to be open (or closed), letting the first instance's output flow meanwhile.
    bool portBecomes(bool open, int timeoutMs) {
        return QTest::qWaitFor(
            [&] {
                firstOutput();
                return waitForPort(proxyPort, std::chrono::milliseconds(50)) == open;
            },
            timeoutMs);
    }
};

TEST_F(WholeProgramTest, ConnectsThroughAV2rayServerAndDisconnects) {
    TempDir serverDir;
    V2rayServer v2ray(serverDir, {{"VlessTcp", V2rayServer::vlessTcpInbound()}});
    ASSERT_TRUE(v2ray.ready()) << v2ray.output();
    HttpTestServer origin;

    storeSelectedConfiguration(QStringLiteral("vless://%1@127.0.0.1:%2?type=tcp&security=none#Local")
                                   .arg(QString::fromLatin1(V2rayServer::kUuid))
                                   .arg(v2ray.port("VlessTcp")));
    startFirst();

    ASSERT_EQ(runSecond({QStringLiteral("kelmora://control/start")}), 0);
    ASSERT_TRUE(portBecomes(true, 30000)) << firstOutput().toStdString();

    // "localhost" is a name, so the private-address bypass does not apply: the request takes the proxy.
    const std::string url = "http://localhost:" + std::to_string(origin.port()) + "/bytes/65536";
    for (const char* scheme : {"socks5h", "http"}) {
        const ProcessResult result = runProcess(
            {"curl", "-sS", "--max-time", "20", "--noproxy", "", "-x",
             std::string(scheme) + "://127.0.0.1:" + std::to_string(proxyPort), url});
        EXPECT_EQ(result.exitCode, 0) << scheme;
        EXPECT_TRUE(result.output == patternBody(65536)) << scheme << ": " << result.output.size() << " bytes";
    }
    EXPECT_GE(origin.requests(), 2);
    const std::string access = v2ray.accessLog();
    EXPECT_NE(access.find("localhost:" + std::to_string(origin.port())), std::string::npos) << access;

    ASSERT_EQ(runSecond({QStringLiteral("kelmora://control/stop")}), 0);
    EXPECT_TRUE(portBecomes(false, 20000)) << firstOutput().toStdString();
    EXPECT_EQ(first->state(), QProcess::Running) << "the program keeps running after disconnecting";
}

} // namespace
