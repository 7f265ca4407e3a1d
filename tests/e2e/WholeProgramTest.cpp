// The whole program, end to end: Kelmora started offscreen with a profile of its own, a VLESS configuration
// for a local v2ray server stored beforehand with the program's own store code, connecting and
// disconnecting through deep links handed over by second starts, and a request through the proxy port
// that reaches a local HTTP server by way of that v2ray server.
#include "TestSupport.h"
#include "storage/ConfigsManager.h"
#include "storage/PreferencesStore.h"
#include "subscription/ImportService.h"
#include "support/LocalServers.h"
#include "support/Peers.h"
#include "support/Process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace {

using namespace kelmora::engine::test;

const QString program = QStringLiteral(KELMORA_PROGRAM);
constexpr unsigned short proxyPort = 12334;

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class WholeProgramTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(profile.isValid());
        for (const char* folder : {"data/Kelmora", "config", "cache", "runtime"})
            QDir(profile.path()).mkpath(QString::fromLatin1(folder));
        QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ASSERT_FALSE(waitForPort(proxyPort, std::chrono::milliseconds(100))) << "port 12334 is taken already";
    }

    void TearDown() override {
        if (first) {
            first->kill();
            first->waitForFinished(5000);
        }
    }

    [[nodiscard]] QString runtimeDir() const { return profile.filePath(QStringLiteral("runtime")); }

    [[nodiscard]] QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), profile.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), profile.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), profile.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), profile.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
        // The system proxy that connecting sets must not reach the desktop of whoever runs the tests.
        env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        return env;
    }

    void storeSelectedConfiguration(const QString& link) {
        PreferencesStore store(profile.filePath(QStringLiteral("data/Kelmora/preferences.sqlite")));
        ConfigsManager configs(store);
        const std::optional<Configuration> configuration = ImportService::createConfigFromUrl(link);
        ASSERT_TRUE(configuration.has_value()) << link.toStdString();
        const QString id = configs.encodeConfig(QString(), *configuration);
        ASSERT_EQ(configs.getSelectedConfig(), id);
    }

    void startFirst() {
        first = std::make_unique<QProcess>();
        first->setProcessEnvironment(environment());
        first->setProcessChannelMode(QProcess::MergedChannels);
        first->start(program, {});
        ASSERT_TRUE(first->waitForStarted(5000));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return QFileInfo::exists(runtimeDir() + QStringLiteral("/kelmora-instance.sock")); }, 20000))
            << output().toStdString();
    }

    int runSecond(const QString& argument) {
        QProcess second;
        second.setProcessEnvironment(environment());
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start(program, {argument});
        if (!second.waitForFinished(20000)) {
            second.kill();
            second.waitForFinished(5000);
            return -1;
        }
        return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
    }

    QString output() {
        if (first)
            collected += QString::fromUtf8(first->readAll());
        return collected;
    }

    // Waits for the port to be open (or closed), letting the first instance's output flow meanwhile.
    bool portBecomes(bool open, int timeoutMs) {
        return QTest::qWaitFor(
            [&] {
                output();
                return waitForPort(proxyPort, std::chrono::milliseconds(50)) == open;
            },
            timeoutMs);
    }

    QTemporaryDir profile;
    std::unique_ptr<QProcess> first;
    QString collected;
};

TEST_F(WholeProgramTest, ConnectsThroughAV2rayServerAndDisconnects) {
    TempDir serverDir;
    const nlohmann::ordered_json vlessInbound = {
        {"protocol", "vless"},
        {"settings", {{"clients", {{{"id", V2rayServer::kUuid}}}}, {"decryption", "none"}}},
        {"streamSettings", {{"network", "tcp"}}}};
    V2rayServer v2ray(serverDir, {{"VlessTcp", vlessInbound}});
    ASSERT_TRUE(v2ray.ready()) << readText(serverDir.file("v2ray.log"));
    HttpTestServer origin;

    storeSelectedConfiguration(QStringLiteral("vless://%1@127.0.0.1:%2?type=tcp&security=none#Local")
                                   .arg(QString::fromLatin1(V2rayServer::kUuid))
                                   .arg(v2ray.port("VlessTcp")));
    startFirst();

    ASSERT_EQ(runSecond(QStringLiteral("kelmora://control/start")), 0);
    ASSERT_TRUE(portBecomes(true, 30000)) << output().toStdString();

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
    const std::string access = readText(serverDir.file("access.log"));
    EXPECT_NE(access.find("localhost:" + std::to_string(origin.port())), std::string::npos) << access;

    ASSERT_EQ(runSecond(QStringLiteral("kelmora://control/stop")), 0);
    EXPECT_TRUE(portBecomes(false, 20000)) << output().toStdString();
    EXPECT_EQ(first->state(), QProcess::Running) << "the program keeps running after disconnecting";
}

} // namespace
