// The program started as a real process with a profile of its own: a subscription served on loopback
// is imported through the import link that a second start hands over, the user answers the question
// with the keyboard (a virtual X server), and the store and the connection screen's lists show it.
#include "LoopbackHttpServer.h"
#include "storage/ConfigsManager.h"
#include "storage/PreferencesStore.h"
#include "storage/SubscriptionsManager.h"
#include "utils/LogRedaction.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

namespace {

// QStringLiteral needs a string literal, so KELMORA_PROGRAM has to expand to a quoted path at
// compile time.
const QString program = QStringLiteral(KELMORA_PROGRAM);

// Holds what one run of the program needs: a profile folder, an X display and the first process.
// startXvfb() has to come before anything that calls environment(), because display is read there.
// Both starts get the same environment, so the second finds the first through the shared runtime
// folder.
class DeepLinkImportTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(profile.isValid());
        for (const char* folder : {"data", "config", "cache", "runtime"})
            QDir(profile.path()).mkpath(QString::fromLatin1(folder));
        // The XDG rules want the runtime folder open to its owner alone (0700), and mkpath leaves
        // the mode to the umask.
        QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Runs after a skip or a failed ASSERT too, so either pointer may still be null. The program
    // is ended before the X server it draws on. Killing a process that the test has already ended
    // does nothing.
    void TearDown() override {
        for (auto* process : {first.get(), xvfb.get()}) {
            if (process) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    // Gives false when a tool is missing and also when the server does not come up in time; the
    // test skips in both cases. The display number lies between 520 and 819: process id 12345
    // gives 12345 % 300 = 45, so ":565".
    bool startXvfb() {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            return false;
        // Another display than the single-instance tests use, so both can run at once.
        display = QStringLiteral(":%1").arg(520 + (::getpid() % 300));
        xvfb = std::make_unique<QProcess>();
        xvfb->start(QStringLiteral("Xvfb"), {display, QStringLiteral("-screen"), QStringLiteral("0"),
                                              QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                                              QStringLiteral("tcp")});
        // A started process does not take clients yet, so the socket file is awaited as well.
        // mid(1) drops the colon: ":565" is looked for as /tmp/.X11-unix/X565.
        return xvfb->waitForStarted(5000) &&
               QTest::qWaitFor([&] { return QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X") + display.mid(1)); },
                               5000);
    }

    // The key goes to whatever has the focus on the virtual display. DISPLAY is set for xdotool
    // alone, not for the test process. The result is not checked: a key that was not sent shows
    // later as a missing log line. The pause lets the program handle one key before the next
    // arrives.
    void pressKey(const QString& key) {
        QProcess xdotool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        xdotool.setProcessEnvironment(env);
        xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), key});
        xdotool.waitForFinished(5000);
        QTest::qWait(300);
    }

    [[nodiscard]] QString runtimeDir() const { return profile.filePath(QStringLiteral("runtime")); }
    [[nodiscard]] QString storePath() const { return profile.filePath(QStringLiteral("data/Kelmora/preferences.sqlite")); }

    // Starts from the system's environment, so that PATH and library settings stay, and then moves
    // the home and XDG folders into the profile. The platform is xcb because xdotool reaches the
    // window through X.
    [[nodiscard]] QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("HOME"), profile.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), profile.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), profile.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), profile.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
        return env;
    }

    // Gives -1 for a start that fails, hangs past 15 seconds or crashes, so a result of 0 means
    // the second process ended by itself and reported success.
    int runSecond(const QStringList& arguments) {
        QProcess second;
        second.setProcessEnvironment(environment());
        second.start(program, arguments);
        if (!second.waitForFinished(15000)) {
            second.kill();
            second.waitForFinished(5000);
            return -1;
        }
        return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
    }

    // readAll() empties the process's buffer, so the output is gathered in collected; otherwise a
    // line read during one check would be lost to the next.
    QString firstOutput() {
        if (first)
            collected += QString::fromUtf8(first->readAll());
        return collected;
    }
    // Searches everything said since the start, so a text that was logged before matches at once.
    // Waiting needs a text that is new, such as a changed count. qWaitFor runs the event loop
    // between checks, which lets QProcess take in more output.
    bool firstSays(const QString& text, int timeoutMs = 10000) {
        return QTest::qWaitFor([&] { return firstOutput().contains(text); }, timeoutMs);
    }

    // Declared first and so destroyed last: the folder is removed after the process objects are
    // gone.
    QTemporaryDir profile;
    QString display;
    std::unique_ptr<QProcess> xvfb;
    std::unique_ptr<QProcess> first;
    QString collected;
};

TEST_F(DeepLinkImportTest, SubscriptionFromAnImportLinkReachesTheStoreAndTheScreen) {
    if (!startXvfb())
        GTEST_SKIP() << "needs Xvfb and xdotool for keyboard input";
    // Three links of different kinds, one a line. In the ss link the method and password are
    // base64 themselves, and the whole body is coded once more when it is served.
    const QByteArray body = QByteArray("vless://0b1c2d3e-1111-2222-3333-444455556666@v.example.com:443?security=tls#One\n"
                                       "trojan://secret@t.example.com:443#Two\n"
                                       "ss://") +
                            QByteArray("aes-128-gcm:pass").toBase64() + "@10.0.0.1:8388#Three\n";
    LoopbackHttpServer server;
    server.serve({200, {{"subscription-userinfo", "upload=1073741824; download=1073741824; total=10737418240"}},
                  body.toBase64()});
    const QString address = server.url(QStringLiteral("/sub"));

    first = std::make_unique<QProcess>();
    first->setProcessEnvironment(environment());
    // Log lines are found whether they go to standard output or to standard error.
    first->setProcessChannelMode(QProcess::MergedChannels);
    first->start(program, {});
    ASSERT_TRUE(first->waitForStarted(5000));
    // The socket file shows that the first start can be reached; without this wait the second
    // start would race it.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QFileInfo::exists(runtimeDir() + QStringLiteral("/kelmora-instance.sock")); }, 15000));
    // The lists are empty before the import, so the later counts of 1 and 3 come from the link
    // alone.
    ASSERT_TRUE(firstSays(QStringLiteral("Connection lists: 0 subscriptions (0 with provider), 0 of their "
                                         "configurations, 0 stand-alone configurations")))
        << firstOutput().toStdString();

    EXPECT_EQ(runSecond({QStringLiteral("kelmora://import/") + address}), 0);
    // The log holds the redacted address, so the expected text is built with the same function.
    ASSERT_TRUE(firstSays(QStringLiteral("Deeplink received: kelmora://import/") + LogRedaction::redactLink(address)));
    QTest::qWait(1500); // the confirmation opens; on a loaded machine it takes a while
    // The question opens with the focus on "Отмена"; the next button is "Да".
    pressKey(QStringLiteral("Tab"));
    // Space presses the button that Tab has moved the focus to.
    pressKey(QStringLiteral("space"));
    // The import ends by opening a fresh connection screen, whose lists show the subscription.
    ASSERT_TRUE(firstSays(QStringLiteral("Connection lists: 1 subscriptions (0 with provider), 3 of their "
                                         "configurations, 0 stand-alone configurations"),
                          20000))
        << firstOutput().toStdString();
    // The address was fetched once: neither handing over the link nor opening the fresh screen
    // asked for it again.
    EXPECT_EQ(server.requests().size(), 1);

    // The process is killed before its store is opened here. It gets no chance to save on exit, so
    // what is read below had already been written while it ran.
    first->kill();
    first->waitForFinished(5000);
    PreferencesStore store(storePath());
    ConfigsManager configs(store);
    SubscriptionsManager subscriptions(store, configs);
    const SubscriptionList stored = subscriptions.decodeSubscriptions();
    ASSERT_EQ(stored.size(), 1u);
    // Redaction is for the log; the store keeps the full address.
    EXPECT_EQ(stored[0].second.url, address);
    EXPECT_EQ(stored[0].second.userInfo, "upload=1073741824; download=1073741824; total=10737418240");
    QStringList remarks;
    for (const auto& [id, configuration] : configs.getSubConfigurations(stored[0].first))
        remarks << configuration.remarks;
    // The names come from the part after "#" in the links, and the order of the body is kept.
    EXPECT_EQ(remarks, (QStringList{"One", "Two", "Three"}));
    // Configurations of a subscription are not listed among the stand-alone ones.
    EXPECT_TRUE(configs.getConfigurations().empty());
}

} // namespace
