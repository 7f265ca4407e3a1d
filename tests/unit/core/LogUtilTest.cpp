#include "constants/AppConfig.h"
#include "log/LogUtil.h"
#include "log/PrintHook.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

class LogUtilTest : public testing::Test {
protected:
    void SetUp() override { LogUtil::clearLogs(); }
};

TEST_F(LogUtilTest, PrefixesAreByteExact) {
    LogUtil::addAppLog(QStringLiteral("hello"));
    LogUtil::addAppLogError(QStringLiteral("boom"));
    LogUtil::addCoreLog(QStringLiteral("\x1b[36mcore\x1b[0m line"));

    const QStringList logs = LogUtil::logs();
    ASSERT_EQ(logs.size(), 3);
    EXPECT_EQ(logs[0].toUtf8(), QByteArray("INFO[\x1b[38;5;250mAPP\x1b[0m] hello"));
    EXPECT_EQ(logs[1].toUtf8(), QByteArray("ERROR[\x1b[38;5;250mAPP\x1b[0m] boom"));
    EXPECT_EQ(logs[2], QStringLiteral("\x1b[36mcore\x1b[0m line"));
    // INFO[ is 5 characters, the colour sequence 11, APP 3, the reset 4, the bracket and space 2:
    // 25 in all. ERROR[ is one longer.
    EXPECT_EQ(LogUtil::appPrefix.size(), 25);
    EXPECT_EQ(LogUtil::errorPrefix.size(), 26);
}

TEST_F(LogUtilTest, EachChangePublishesOnce) {
    QSignalSpy appended(&LogUtil::shared(), &LogUtil::appended);
    QSignalSpy cleared(&LogUtil::shared(), &LogUtil::cleared);

    LogUtil::addAppLog(QStringLiteral("a"));
    LogUtil::addCoreLog(QStringLiteral("b"));
    EXPECT_EQ(appended.count(), 2);
    EXPECT_EQ(cleared.count(), 0);

    LogUtil::clearLogs();
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_EQ(appended.count(), 2);
    EXPECT_TRUE(LogUtil::logs().isEmpty());

    LogUtil::addCoreLog(QStringLiteral("next"));
    EXPECT_EQ(LogUtil::logs(), QStringList{QStringLiteral("next")});
}

TEST_F(LogUtilTest, PrintedMessagesReachTheLog) {
    PrintHook::install();
    qInfo() << "printed before any window";
    qWarning("a warning from Qt");

    const QStringList logs = LogUtil::logs();
    ASSERT_EQ(logs.size(), 2);
    EXPECT_EQ(logs[0], LogUtil::appPrefix + QStringLiteral("printed before any window"));
    // A Qt warning gets the ordinary prefix, not the error one.
    EXPECT_EQ(logs[1], LogUtil::appPrefix + QStringLiteral("a warning from Qt"));
}

// The log keeps only the most recent lines; sequence numbers let a view find the lines it shows.
TEST_F(LogUtilTest, KeepsTheMostRecentLinesWithinTheLimit) {
    LogUtil::setMaxLines(3);
    QSignalSpy trimmed(&LogUtil::shared(), &LogUtil::trimmed);
    const qint64 start = LogUtil::shared().firstSequence();
    for (const char* text : {"1", "2", "3", "4", "5"})
        LogUtil::addCoreLog(QString::fromLatin1(text));

    EXPECT_EQ(LogUtil::logs(), (QStringList{"3", "4", "5"}));
    EXPECT_EQ(trimmed.count(), 2);
    EXPECT_EQ(LogUtil::shared().firstSequence(), start + 2);
    EXPECT_EQ(LogUtil::shared().endSequence(), start + 5);

    LogUtil::setMaxLines(1); // a smaller limit drops the surplus at once
    EXPECT_EQ(LogUtil::logs(), QStringList{"5"});
    EXPECT_EQ(trimmed.last().at(0).toInt(), 2);

    LogUtil::clearLogs(); // numbering goes on after a clear
    EXPECT_EQ(LogUtil::shared().firstSequence(), start + 5);
    LogUtil::addCoreLog(QStringLiteral("6"));
    EXPECT_EQ(LogUtil::shared().firstSequence(), start + 5);
    EXPECT_EQ(LogUtil::shared().line(0), QStringLiteral("6"));

    LogUtil::setMaxLines(LogUtil::defaultMaxLines);
}

TEST_F(LogUtilTest, DefaultLimitIsTheSetting) {
    EXPECT_EQ(LogUtil::shared().maxLines(), 50000);
    EXPECT_EQ(AppConfig::prefLogMaxLines.defaultValue, LogUtil::defaultMaxLines);
}
