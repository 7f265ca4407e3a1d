// The single instance and its deep links, with the real program started as separate processes on the
// offscreen platform, each test with a profile of its own (HOME and XDG folders in a temporary folder).
#include "utils/LogRedaction.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

namespace {

const QString program = QStringLiteral(KELMORA_PROGRAM);
const QString vlessLink = QStringLiteral("vless://0b1c2d3e@vpn.example.com:443?security=tls#Demo");

class SingleInstanceTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(profile.isValid());
        for (const char* folder : {"data", "config", "cache", "runtime"})
            QDir(profile.path()).mkpath(QString::fromLatin1(folder));
        QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void TearDown() override {
        for (auto* process : {first.get(), xvfb.get()}) {
            if (process) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    // A virtual X server of this test's own, for runs that need real keyboard input.
    bool startXvfb() {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            return false;
        display = QStringLiteral(":%1").arg(200 + (::getpid() % 300));
        xvfb = std::make_unique<QProcess>();
        xvfb->start(QStringLiteral("Xvfb"), {display, QStringLiteral("-screen"), QStringLiteral("0"),
                                              QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                                              QStringLiteral("tcp")});
        return xvfb->waitForStarted(5000) &&
               QTest::qWaitFor([&] { return QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X") + display.mid(1)); },
                               5000);
    }

    void pressKey(const QString& key) {
        QProcess xdotool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        xdotool.setProcessEnvironment(env);
        xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), key});
        xdotool.waitForFinished(5000);
        QTest::qWait(300);
    }

    [[nodiscard]] QByteArray storedBytes() const {
        QByteArray stored;
        for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
            QFile file(profile.filePath(QStringLiteral("data/Kelmora/preferences.sqlite")) + suffix);
            if (file.open(QIODevice::ReadOnly))
                stored += file.readAll();
        }
        return stored;
    }

    [[nodiscard]] QString runtimeDir() const { return profile.filePath(QStringLiteral("runtime")); }
    [[nodiscard]] QString endpoint() const { return runtimeDir() + QStringLiteral("/kelmora-instance.sock"); }

    [[nodiscard]] QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (display.isEmpty()) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        } else {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            env.insert(QStringLiteral("DISPLAY"), display);
        }
        env.insert(QStringLiteral("HOME"), profile.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), profile.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), profile.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), profile.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
        return env;
    }

    // Starts the first instance (through a wrapper such as setpriv when given) and waits for its endpoint.
    void startFirst(const QStringList& wrapper = {}) {
        first = std::make_unique<QProcess>();
        first->setProcessEnvironment(environment());
        first->setProcessChannelMode(QProcess::MergedChannels);
        if (wrapper.isEmpty())
            first->start(program, {});
        else
            first->start(wrapper.first(), wrapper.mid(1) + QStringList{program});
        ASSERT_TRUE(first->waitForStarted(5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(endpoint()); }, 15000)) << firstOutput().toStdString();
    }

    // Runs a second start to its end; gives its exit code and keeps its output.
    int runSecond(const QStringList& arguments) {
        QProcess second;
        second.setProcessEnvironment(environment());
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start(program, arguments);
        if (!second.waitForFinished(15000)) {
            second.kill();
            second.waitForFinished(5000);
            return -1;
        }
        secondOutput = QString::fromUtf8(second.readAll());
        return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
    }

    QString firstOutput() {
        if (first)
            collected += QString::fromUtf8(first->readAll());
        return collected;
    }

    bool firstSays(const QString& text, int timeoutMs = 5000) {
        return QTest::qWaitFor([&] { return firstOutput().contains(text); }, timeoutMs);
    }

    QTemporaryDir profile;
    QString display;
    std::unique_ptr<QProcess> xvfb;
    std::unique_ptr<QProcess> first;
    QString collected;
    QString secondOutput;
};

TEST_F(SingleInstanceTest, SecondStartWithoutArgumentWakesTheFirstAndEndsWithZero) {
    startFirst();
    EXPECT_EQ(runSecond({}), 0);
    EXPECT_TRUE(secondOutput.contains(QStringLiteral("Deeplink server socket error: ")));
    EXPECT_TRUE(firstSays(QStringLiteral("Window shown on request")));
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_FALSE(firstOutput().contains(QStringLiteral("Deeplink received")));
}

TEST_F(SingleInstanceTest, ImportLinkReachesTheFirstAndWaitsForTheUsersAnswer) {
    startFirst();
    EXPECT_EQ(runSecond({QStringLiteral("kelmora://import/") + vlessLink}), 0);
    // The log shows the link without its credentials.
    EXPECT_TRUE(firstSays(QStringLiteral("Deeplink received: kelmora://import/vless://***@vpn.example.com:443")));
    EXPECT_FALSE(firstOutput().contains(QStringLiteral("0b1c2d3e")));
    // Nothing is stored before the user answers the confirmation.
    QTest::qWait(500);
    EXPECT_FALSE(storedBytes().contains("vpn.example.com"));
}

TEST_F(SingleInstanceTest, ImportLinkIsImportedInTheFirstWhenTheUserSaysYes) {
    if (!startXvfb())
        GTEST_SKIP() << "needs Xvfb and xdotool for keyboard input";
    startFirst();
    const QString link = QStringLiteral("vless://0b1c2d3e-1111-2222-3333-444455556666@vpn.example.com:443"
                                        "?security=tls&type=tcp#Demo");
    EXPECT_EQ(runSecond({QStringLiteral("kelmora://import/") + link}), 0);
    ASSERT_TRUE(firstSays(QStringLiteral("Deeplink received: kelmora://import/") + LogRedaction::redactLink(link)));
    QTest::qWait(1500); // the confirmation opens; on a loaded machine it takes a while
    // The confirmation opens with the focus on "Отмена"; the next button is "Да".
    pressKey(QStringLiteral("Tab"));
    pressKey(QStringLiteral("space"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return storedBytes().contains("vpn.example.com"); }, 10000))
        << firstOutput().toStdString();
}

TEST_F(SingleInstanceTest, ControlLinksActOnlyInTheRightStateAndUnknownOnesAreConsumed) {
    startFirst();
    EXPECT_EQ(runSecond({QStringLiteral("kelmora://control/stop")}), 0);
    EXPECT_TRUE(firstSays(QStringLiteral("Deeplink received: kelmora://control/stop")));
    EXPECT_EQ(runSecond({QStringLiteral("kelmora://control/bogus")}), 0);
    EXPECT_TRUE(firstSays(QStringLiteral("Deeplink received: kelmora://control/bogus")));
    QTest::qWait(300);
    EXPECT_FALSE(firstOutput().contains(QStringLiteral("Ошибка подключения"))) << "stop while disconnected";

    EXPECT_EQ(runSecond({QStringLiteral("kelmora://control/start")}), 0);
    EXPECT_TRUE(firstSays(QStringLiteral("Deeplink received: kelmora://control/start")));
    // Nothing is selected in a fresh profile, so the toggle's start ends in its error.
    EXPECT_TRUE(firstSays(QStringLiteral("Ошибка подключения: "))) << "start while disconnected runs the toggle";
}

TEST_F(SingleInstanceTest, AnotherUsersProcessIsRefused) {
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        GTEST_SKIP() << "needs root and setpriv to run the first instance as another user";
    // The profile belongs to "nobody", who runs the first instance. This test process (root) can open
    // the socket file anyway, so only the check of the peer's user keeps it out.
    for (const QString& path : {profile.path(), profile.filePath("data"), profile.filePath("config"),
                                profile.filePath("cache"), runtimeDir()})
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    startFirst({QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                QStringLiteral("--clear-groups")});
    QLocalSocket socket;
    socket.connectToServer(endpoint());
    ASSERT_TRUE(socket.waitForConnected(5000));
    socket.write("kelmora://control/hard-reset");
    socket.waitForBytesWritten(2000);
    socket.disconnectFromServer();
    // The refusal is one line in the first instance's own log; from outside, nothing arrives.
    QTest::qWait(1500);
    EXPECT_FALSE(firstOutput().contains(QStringLiteral("Deeplink received"))) << firstOutput().toStdString();
    EXPECT_EQ(first->state(), QProcess::Running);
}

} // namespace
