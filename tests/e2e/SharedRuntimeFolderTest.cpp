// Kelmora with $XDG_RUNTIME_DIR shared by every user (mode 1777, like /tmp): it changes nothing there, follows no
// link planted there, hands nothing to a socket another user made there, and takes over the lock file that a forced
// end left behind. The other user is "nobody", acting through setpriv (root only; skipped otherwise).
#include "ProgramTest.h"

#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t nobody = 65534;

unsigned modeOf(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class SharedRuntimeFolderTest : public ProgramTest {
protected:
    SharedRuntimeFolderTest() : ProgramTest(QStringLiteral(KELMORA_PROGRAM)) {}

    void SetUp() override {
        ProgramTest::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to act as a second user";
        if (!startXvfb(900))
            GTEST_SKIP() << "needs Xvfb and xdotool";
        ASSERT_TRUE(outside.isValid());
        ::chmod(QFile::encodeName(outside.path()).constData(), 0755);
        QDir(outside.path()).mkpath(QStringLiteral("shared"));
        ::chmod(QFile::encodeName(shared()).constData(), 01777);
    }

    void TearDown() override {
        if (intruder.state() != QProcess::NotRunning) {
            intruder.kill();
            intruder.waitForFinished(5000);
        }
        ProgramTest::TearDown();
    }

    [[nodiscard]] QString shared() const { return outside.filePath(QStringLiteral("shared")); }
    [[nodiscard]] QProcessEnvironment environment() const override {
        QProcessEnvironment env = ProgramTest::environment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), shared());
        return env;
    }
    // Not the shared folder: a private folder of the program's own in the user's cache.
    [[nodiscard]] QString endpoint() const override {
        return profile.filePath(QStringLiteral(".cache/kelmora/kelmora-instance.sock"));
    }

    QTemporaryDir outside;
    QProcess intruder;
};

TEST_F(SharedRuntimeFolderTest, NothingOfAnotherUsersIsUsedOrChanged) {
    // Planted by the other user: a link where the working folder would be, to a folder of theirs...
    const QString theirs = outside.filePath(QStringLiteral("theirs"));
    QDir().mkpath(theirs);
    ::chmod(QFile::encodeName(theirs).constData(), 0755);
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), nobody, nobody), 0);
    ASSERT_TRUE(QFile::link(theirs, shared() + QStringLiteral("/kelmora")));
    // ...and a socket where the single-instance socket would be, which reports what it is sent.
    intruder.setProcessChannelMode(QProcess::MergedChannels);
    intruder.start(QStringLiteral("setpriv"),
                   {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                    QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"),
                    QStringLiteral("import socket, sys\n"
                                   "s = socket.socket(socket.AF_UNIX)\n"
                                   "s.bind(sys.argv[1])\n"
                                   "s.listen()\n"
                                   "print('ready', flush=True)\n"
                                   "while True:\n"
                                   "    c, _ = s.accept()\n"
                                   "    print('got', c.recv(65536), flush=True)\n"),
                    shared() + QStringLiteral("/kelmora-instance.sock")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return intruder.peek(64).startsWith("ready"); }, 10000))
        << intruder.readAll().toStdString();
    // A lock file left by a forced end, naming a process that lives (the intruder), in QLockFile's form.
    const QString cache = profile.filePath(QStringLiteral(".cache/kelmora"));
    QDir().mkpath(cache);
    QFile::setPermissions(cache, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    {
        QFile lock(endpoint() + QStringLiteral(".lock"));
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        lock.write(QByteArray::number(intruder.processId()) + "\nkelmora\n" + QHostInfo::localHostName().toUtf8() +
                   "\n");
    }

    startFirst();
    ASSERT_TRUE(waitForItem(named(QStringLiteral("connectButton")))) << firstOutput().toStdString();
    ASSERT_EQ(runSecond({QStringLiteral("kelmora://import/trojan://pw@shared.example.net:443#Shared")}), 0)
        << secondOutput.toStdString();
    const std::optional<QJsonObject> question = waitForItem(named(QStringLiteral("question")));
    ASSERT_TRUE(question) << firstOutput().toStdString();
    EXPECT_TRUE(
        question->value(QStringLiteral("text")).toString().contains(QStringLiteral("trojan://shared.example.net")));

    EXPECT_EQ(modeOf(shared()), 01777u) << "the shared folder's mode was changed";
    EXPECT_EQ(modeOf(theirs), 0755u) << "the link's target was changed";
    EXPECT_TRUE(QDir(theirs).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty()) << "written into theirs";
    EXPECT_FALSE(intruder.readAll().contains("got")) << "something was handed to the other user's socket";
}

} // namespace
