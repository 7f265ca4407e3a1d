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
#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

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
        const ProcessResult result =
            runProcess({"curl", "-sS", "--max-time", "20", "--noproxy", "", "-x",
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

// A store with garbage pages in the middle (its header sound) ends the start with the reason, and is left
// exactly as it was for whoever recovers it.
TEST_F(WholeProgramTest, ADamagedStoreEndsTheStartWithItsReasonAndIsLeftAsItWas) {
    {
        PreferencesStore store(storePath());
        auto transaction = store.transaction();
        for (int i = 0; i < 2000; ++i)
            store.setString(ConfigsManager::entryPrefix + QString::number(i), QString(300, QLatin1Char('x')));
        transaction.commit();
    }
    QByteArray damaged;
    {
        QFile file(storePath());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        const qint64 pages = file.size() / 4096;
        ASSERT_GT(pages, 20);
        file.seek(pages / 2 * 4096);
        file.write(QByteArray(3 * 4096, '\x5a'));
        file.seek(0);
        damaged = file.readAll();
    }
    QProcess program(nullptr);
    program.setProcessEnvironment(environment());
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(this->program, {});
    ASSERT_TRUE(program.waitForFinished(30000));
    const QString output = QString::fromUtf8(program.readAll());
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("The preferences store %1 is damaged (").arg(storePath())))
        << output.toStdString();
    QFile file(storePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll() == damaged) << "the file was changed";
}

// Every orderly end stops the connection first: the core closes its port and gives the system proxy back.
class OrderlyEndTest : public WholeProgramTest, public testing::WithParamInterface<int> {
protected:
    // GSettings in a keyfile of the profile: shared with the gsettings tool, never the desktop's own.
    [[nodiscard]] QProcessEnvironment environment() const override {
        QProcessEnvironment env = WholeProgramTest::environment();
        env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
        return env;
    }

    QString gsettings(const QStringList& arguments) {
        QProcess tool;
        tool.setProcessEnvironment(environment());
        tool.start(QStringLiteral("gsettings"), arguments);
        tool.waitForFinished(10000);
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    }
    QString proxyMode() {
        return gsettings({QStringLiteral("get"), QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")});
    }
};

TEST_P(OrderlyEndTest, ATerminationSignalStopsTheCoreAndGivesTheSystemProxyBack) {
    if (QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty())
        GTEST_SKIP() << "needs the gsettings tool";
    TempDir serverDir;
    V2rayServer v2ray(serverDir, {{"VlessTcp", V2rayServer::vlessTcpInbound()}});
    ASSERT_TRUE(v2ray.ready()) << v2ray.output();
    storeSelectedConfiguration(QStringLiteral("vless://%1@127.0.0.1:%2?type=tcp&security=none#Local")
                                   .arg(QString::fromLatin1(V2rayServer::kUuid))
                                   .arg(v2ray.port("VlessTcp")));
    gsettings({QStringLiteral("set"), QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode"),
               QStringLiteral("'auto'")}); // the user's own setting, which must come back
    startFirst();
    ASSERT_EQ(runSecond({QStringLiteral("kelmora://control/start")}), 0);
    ASSERT_TRUE(portBecomes(true, 30000)) << firstOutput().toStdString();
    // The core opens its port first, then points the desktop at it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return proxyMode() == QStringLiteral("'manual'"); }, 10000));

    ASSERT_EQ(::kill(static_cast<pid_t>(first->processId()), GetParam()), 0);
    ASSERT_TRUE(first->waitForFinished(30000)) << firstOutput().toStdString();
    if (GetParam() == SIGSEGV) {
        // A crash ends the program as a crash; a helper it started puts the proxy back once it is gone.
        EXPECT_EQ(first->exitStatus(), QProcess::CrashExit);
        EXPECT_TRUE(QTest::qWaitFor([&] { return proxyMode() == QStringLiteral("'auto'"); }, 15000))
            << firstOutput().toStdString();
        return;
    }
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->exitCode(), 0);
    EXPECT_FALSE(waitForPort(proxyPort, std::chrono::milliseconds(200)));
    EXPECT_EQ(proxyMode(), QStringLiteral("'auto'")) << firstOutput().toStdString();
}

// SIGHUP: the terminal the program was started from was closed.
INSTANTIATE_TEST_SUITE_P(Signals, OrderlyEndTest, testing::Values(SIGTERM, SIGINT, SIGHUP, SIGSEGV),
                         [](const testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

} // namespace
