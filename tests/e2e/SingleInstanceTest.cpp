// The single instance and its deep links, with the real program started as separate processes on the
// offscreen platform, each test with a profile of its own (HOME and XDG folders in a temporary folder).
#include "ProgramTest.h"
#include "services/SingleInstanceChannel.h"
#include "utils/LogRedaction.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

const QString vlessLink = QStringLiteral("vless://0b1c2d3e@vpn.example.com:443?security=tls#Demo");

class SingleInstanceTest : public ProgramTest {
protected:
    SingleInstanceTest() : ProgramTest(QStringLiteral(KELMORA_PROGRAM)) {}

    // A display of its own, apart from the import test's, so both can run at once.
    bool startXvfb() { return ProgramTest::startXvfb(200); }

    [[nodiscard]] QByteArray storedBytes() const {
        QByteArray stored;
        for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
            QFile file(storePath() + suffix);
            if (file.open(QIODevice::ReadOnly))
                stored += file.readAll();
        }
        return stored;
    }
};

TEST_F(SingleInstanceTest, SecondStartWithoutArgumentWakesTheFirstAndEndsWithZero) {
    if (!startXvfb())
        GTEST_SKIP() << "needs Xvfb and xdotool to put the window away";
    startFirst();
    // Put away with the title strip's close button (minimised: there is no tray here).
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("closeButton")), 20000)) << firstOutput().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !windowShown(); }, 10000)) << firstOutput().toStdString();
    EXPECT_EQ(runSecond({}), 0);
    // The normal hand-over is no error.
    EXPECT_TRUE(secondOutput.contains(QStringLiteral("Kelmora runs already"))) << secondOutput.toStdString();
    EXPECT_FALSE(secondOutput.contains(QStringLiteral("error"), Qt::CaseInsensitive)) << secondOutput.toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return windowShown(); }, 10000)) << firstOutput().toStdString();
    EXPECT_EQ(first->state(), QProcess::Running);
}

// What the installer runs before it touches the program's files.
TEST_F(SingleInstanceTest, ExitEndsTheRunningInstanceAndReturnsOnceItHasEnded) {
    startFirst();
    EXPECT_EQ(runSecond({QStringLiteral("--exit")}), 0) << secondOutput.toStdString();
    // The claim is free only once the first has ended: the process is gone, not merely told.
    EXPECT_TRUE(first->state() == QProcess::NotRunning || first->waitForFinished(2000));
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->exitCode(), 0);
    EXPECT_TRUE(firstOutput().contains(QStringLiteral("Asked to end by another start"))) << firstOutput().toStdString();
    EXPECT_FALSE(firstOutput().contains(QStringLiteral("Deeplink received")));
    // With nothing running it starts nothing.
    EXPECT_EQ(runSecond({QStringLiteral("--exit")}), 0);
    EXPECT_FALSE(QFileInfo::exists(endpoint()));
}

TEST_F(SingleInstanceTest, ImportLinkReachesTheFirstAndWaitsForTheUsersAnswer) {
    startFirst();
    EXPECT_EQ(runSecond({QStringLiteral("kelmora://import/") + vlessLink}), 0);
    // The log shows the link without its credentials.
    EXPECT_TRUE(firstSays(QStringLiteral("Deeplink received: kelmora://import/vless://***@vpn.example.com:443")));
    EXPECT_FALSE(firstOutput().contains(QStringLiteral("0b1c2d3e")));
    // The question is on screen, and nothing is stored before the user answers it.
    ASSERT_TRUE(waitForItem(named(QStringLiteral("yesButton")), 20000)) << firstOutput().toStdString();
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
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("yesButton")), 20000)) << firstOutput().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return storedBytes().contains("vpn.example.com"); }, 10000))
        << firstOutput().toStdString();
}

TEST_F(SingleInstanceTest, ControlLinksActOnlyInTheRightStateAndUnknownOnesAreConsumed) {
    startFirst();
    const ItemMatch noConfiguration = saying(QStringLiteral("Ошибка: Кофигурация не выбрана"));
    ASSERT_TRUE(waitForItem(named(QStringLiteral("connectButton")), 20000)) << firstOutput().toStdString();
    EXPECT_EQ(runSecond({QStringLiteral("kelmora://control/bogus")}), 0);
    EXPECT_EQ(runSecond({QStringLiteral("kelmora://control/stop")}), 0);
    EXPECT_EQ(runSecond({QStringLiteral("kelmora://control/start")}), 0);
    // Nothing is selected in a fresh profile, so the start's toggle ends in its notice. The links are
    // handled in their order, and a notice stays for 2 s: a stop that ran the toggle while disconnected
    // would still show its own notice beside the start's.
    ASSERT_TRUE(waitForItem(noConfiguration, 20000)) << "start while disconnected runs the toggle";
    EXPECT_EQ(shownItems(noConfiguration).size(), 1) << "stop while disconnected";
    EXPECT_EQ(first->state(), QProcess::Running);
}

TEST_F(SingleInstanceTest, StartsAtTheSameMomentLeaveExactlyOneInstance) {
    constexpr int starts = 6;
    std::vector<std::unique_ptr<QProcess>> processes;
    for (int i = 0; i < starts; ++i) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment());
        process->setProcessChannelMode(QProcess::MergedChannels);
        processes.push_back(std::move(process));
    }
    for (auto& process : processes)
        process->start(program, {});
    const auto ended = [&] {
        return std::count_if(processes.begin(), processes.end(),
                             [](const auto& p) { return p->state() == QProcess::NotRunning; });
    };
    const bool othersEnded = QTest::qWaitFor([&] { return ended() >= starts - 1; }, 60000);
    QTest::qWait(1000); // a second first instance would still be running, not ending late
    const auto running = starts - ended();
    const bool answers = SingleInstanceChannel::isRunning(endpoint());
    for (auto& process : processes) {
        if (process->state() == QProcess::NotRunning) {
            EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(process->exitCode(), 0) << process->readAll().toStdString();
        }
        process->kill();
        process->waitForFinished(5000);
    }
    EXPECT_TRUE(othersEnded);
    EXPECT_EQ(running, 1);
    EXPECT_TRUE(answers);
}

// The moment that made two first instances: one start has claimed the instance but is not listening yet
// when the next start looks. The test holds the claim itself, and listens only once the start is waiting.
TEST_F(SingleInstanceTest, AStartWaitsForTheInstanceThatHoldsTheClaimToListen) {
    QLockFile claim(endpoint() + QStringLiteral(".lock"));
    claim.setStaleLockTime(0);
    ASSERT_TRUE(claim.tryLock(0));
    QProcess second;
    second.setProcessEnvironment(environment());
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(program, {QStringLiteral("kelmora://control/start")});
    QByteArray output;
    const bool waiting = QTest::qWaitFor(
        [&] {
            output += second.readAll();
            return output.contains("Kelmora runs already (it holds");
        },
        20000);

    QLocalServer instance;
    instance.setSocketOptions(QLocalServer::UserAccessOption);
    const bool listening = instance.listen(endpoint());
    QByteArray received;
    const bool handedOver = QTest::qWaitFor(
        [&] {
            if (QLocalSocket* socket = instance.nextPendingConnection()) {
                socket->waitForDisconnected(5000);
                received = socket->readAll();
            }
            return !received.isEmpty();
        },
        20000);
    // The events processed above may have seen it end already, when waitForFinished would say false.
    const bool ended = second.state() == QProcess::NotRunning || second.waitForFinished(20000);
    if (!ended)
        second.kill();

    EXPECT_TRUE(waiting) << output.toStdString();
    EXPECT_TRUE(listening) << instance.errorString().toStdString();
    EXPECT_TRUE(handedOver);
    EXPECT_EQ(received, QByteArray("kelmora://control/start"));
    EXPECT_TRUE(ended);
    EXPECT_EQ(second.exitCode(), 0);
}

TEST_F(SingleInstanceTest, ListenFailureWithNobodyRunningIsAFatalStartUpError) {
    // Something that is not a socket sits where the endpoint goes, and no instance runs.
    ASSERT_TRUE(QDir().mkpath(endpoint()));
    EXPECT_EQ(runSecond({}), 1);
    EXPECT_TRUE(secondOutput.contains(QStringLiteral("Kelmora could not start: Deeplink server socket error: ")))
        << secondOutput.toStdString();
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
