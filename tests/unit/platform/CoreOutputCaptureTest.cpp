#include "utils/CoreOutputCapture.h"

#include "log/LogUtil.h"
#include "log/PrintHook.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

// These tests move the test program's own standard output and error into the pipe; each one gives
// them back (stop) before it checks anything, so failures stay readable.

namespace {

void writeOut(int fd, const QByteArray& bytes) {
    ASSERT_EQ(::write(fd, bytes.constData(), bytes.size()), bytes.size());
}

QString joined(const QStringList& entries) {
    return entries.join(QString());
}

} // namespace

class CoreOutputCaptureTest : public testing::Test {
protected:
    void SetUp() override {
        PrintHook::install(); // printed messages reach the log, as in the program
        LogUtil::clearLogs();
    }
};

TEST_F(CoreOutputCaptureTest, ABurstIsDrainedWholeInOnePoll) {
    QByteArray burst;
    for (int i = 0; i < 3000; ++i)
        burst += static_cast<char>('a' + i % 26);
    CoreOutputCapture capture;
    const bool started = capture.start();
    writeOut(STDOUT_FILENO, burst);
    capture.poll();
    const QStringList entries = LogUtil::logs();
    capture.stop();

    ASSERT_TRUE(started);
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].size(), 1024);
    EXPECT_EQ(entries[1].size(), 1024);
    EXPECT_EQ(entries[2].size(), 952);
    EXPECT_EQ(joined(entries).toLatin1(), burst);
}

TEST_F(CoreOutputCaptureTest, UnicodeCutByAReadArrivesIntact) {
    const QByteArray line = QStringLiteral("Подключение установлено ✓ 🚀\n").toUtf8();
    const QByteArray filled = QByteArray(1023, 'x') + QStringLiteral("Ж").toUtf8(); // Ж straddles 1024
    CoreOutputCapture capture;
    capture.start();
    writeOut(STDOUT_FILENO, line.left(3)); // "П" and half of "о"
    capture.poll();
    const QStringList afterFirst = LogUtil::logs();
    writeOut(STDERR_FILENO, line.mid(3));
    capture.poll();
    writeOut(STDOUT_FILENO, filled);
    capture.poll();
    const QStringList entries = LogUtil::logs();
    capture.stop();

    EXPECT_EQ(afterFirst, QStringList{QStringLiteral("П")});
    EXPECT_EQ(joined(entries), QString::fromUtf8(line + filled));
    EXPECT_FALSE(joined(entries).contains(QChar::ReplacementCharacter));
    for (const QString& entry : entries)
        EXPECT_LE(entry.toUtf8().size(), 1024);
}

TEST_F(CoreOutputCaptureTest, InvalidBytesAreReplacedNotHeldBack) {
    CoreOutputCapture capture;
    capture.start();
    writeOut(STDOUT_FILENO, QByteArray("bad \xff\xfe end"));
    capture.poll();
    const QStringList entries = LogUtil::logs();
    capture.stop();
    EXPECT_EQ(entries, QStringList{QStringLiteral("bad \uFFFD\uFFFD end")});
}

TEST_F(CoreOutputCaptureTest, TheTimerPollsAndOwnMessagesAreNotCapturedTwice) {
    CoreOutputCapture capture;
    capture.start();
    qInfo("printed by the program");
    writeOut(STDERR_FILENO, "written by the core\n");
    const bool arrived = QTest::qWaitFor([] { return LogUtil::logs().size() >= 2; }, 5000);
    // A stray copy of the program's own line would be in the pipe before a line written after it.
    writeOut(STDERR_FILENO, "marker\n");
    const bool marked = QTest::qWaitFor([] { return LogUtil::logs().contains(QStringLiteral("marker\n")); }, 5000);
    const QStringList entries = LogUtil::logs();
    const bool wasPolling = capture.polling();
    capture.stop();

    EXPECT_TRUE(arrived);
    EXPECT_TRUE(marked);
    EXPECT_TRUE(wasPolling);
    EXPECT_EQ(entries, (QStringList{LogUtil::appPrefix + QStringLiteral("printed by the program"),
                                    QStringLiteral("written by the core\n"), QStringLiteral("marker\n")}));
    EXPECT_FALSE(capture.polling());
}

TEST_F(CoreOutputCaptureTest, ProgramsStartedMeanwhileDoNotInheritTheCapture) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString done = folder.filePath(QStringLiteral("done"));
    CoreOutputCapture capture;
    capture.start();
    // Started the way a link opens in the browser (detached), writing to its standard output and error.
    const bool started = QProcess::startDetached(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("echo child-out; echo child-err >&2; : > \"$0\""), done});
    const bool finished = QTest::qWaitFor([&] { return QFileInfo::exists(done); }, 10000);
    capture.poll();
    const QStringList entries = LogUtil::logs();
    capture.stop();

    ASSERT_TRUE(started);
    ASSERT_TRUE(finished);
    EXPECT_FALSE(joined(entries).contains(QStringLiteral("child-"))) << joined(entries).toStdString();
}

TEST_F(CoreOutputCaptureTest, NoPipeMeansNoCaptureAndOneMessage) {
    rlimit limits{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limits), 0);
    rlimit none = limits;
    none.rlim_cur = 0; // no new descriptor can be opened
    ::setrlimit(RLIMIT_NOFILE, &none);
    CoreOutputCapture capture;
    const bool started = capture.start();
    ::setrlimit(RLIMIT_NOFILE, &limits);

    EXPECT_FALSE(started);
    EXPECT_FALSE(capture.polling());
    EXPECT_EQ(LogUtil::logs(), QStringList{LogUtil::appPrefix + QStringLiteral("Ошибка создания pipe")});
}

TEST(OutputCapture, ABlockingReadEndNeverHangsAndRestoreGivesTheOutputsBack) {
    struct stat before {};
    ASSERT_EQ(::fstat(STDOUT_FILENO, &before), 0);
    platform::OutputCapture capture;
    const bool ready = capture.createPipe() && capture.redirect(); // makeNonBlocking() deliberately skipped
    char buffer[16];
    const size_t empty = capture.read(buffer, sizeof(buffer));
    capture.restore();
    struct stat after {};
    ASSERT_EQ(::fstat(STDOUT_FILENO, &after), 0);

    ASSERT_TRUE(ready);
    EXPECT_EQ(empty, 0u);
    EXPECT_FALSE(capture.redirected());
    EXPECT_EQ(after.st_dev, before.st_dev);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST(OutputCapture, WaitReadableReturnsWhenOutputArrives) {
    platform::OutputCapture capture;
    const bool ready = capture.createPipe() && capture.redirect() && capture.makeNonBlocking();
    const bool emptyAtFirst = capture.waitReadable(20);
    std::thread writer([] {
        QThread::msleep(50);
        writeOut(STDOUT_FILENO, "later\n");
    });
    const bool arrived = capture.waitReadable(30000);
    writer.join();
    char buffer[16];
    const size_t n = capture.read(buffer, sizeof(buffer));
    capture.restore();

    ASSERT_TRUE(ready);
    EXPECT_FALSE(emptyAtFirst);
    EXPECT_TRUE(arrived);
    EXPECT_EQ(std::string(buffer, n), "later\n");
}
