#include "LogListModel.h"
#include "TestSupport.h"
#include "log/LogUtil.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

class LogListModelTest : public testing::Test {
protected:
    void SetUp() override { LogUtil::clearLogs(); }
    void TearDown() override { LogUtil::setMaxLines(LogUtil::defaultMaxLines); }
};

TEST_F(LogListModelTest, SavedLogOfThreeLinesHasTwoLineBreaks) {
    LogUtil::addCoreLog(QStringLiteral("\x1b[36mfirst\x1b[0m"));
    LogUtil::addAppLog(QStringLiteral("second"));
    LogUtil::addCoreLog(QStringLiteral("третья"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Kelmora-Logs.txt"));
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(1000, 'x'));
    old.close();

    EXPECT_EQ(LogListModel::saveTo(QUrl::fromLocalFile(path).toString()), QStringLiteral("Успешно"));
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray text = saved.readAll();
    EXPECT_EQ(text.count('\n'), 2);
    EXPECT_EQ(text, QStringLiteral("first\nINFO[APP] second\nтретья").toUtf8()) << "plain text, no colour codes";
    EXPECT_EQ(saved.permissions() & ~(QFile::ReadUser | QFile::WriteUser), QFile::ReadOwner | QFile::WriteOwner);

    const QString failed = LogListModel::saveTo(dir.filePath(QStringLiteral("missing/folder/log.txt")));
    EXPECT_TRUE(failed.startsWith(QStringLiteral("Ошибка: "))) << failed.toStdString();
}

TEST_F(LogListModelTest, FollowsTheLogWithinItsLimit) {
    LogUtil::setMaxLines(3);
    LogListModel model;
    EXPECT_EQ(model.rowCount(), 0);
    for (const char* text : {"a", "b", "c"})
        LogUtil::addCoreLog(QString::fromLatin1(text));
    processEvents();
    ASSERT_EQ(model.rowCount(), 3);

    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    for (const char* text : {"d", "e"}) // a and b drop out
        LogUtil::addCoreLog(QString::fromLatin1(text));
    EXPECT_EQ(model.data(model.index(0), LogListModel::TextRole).toString(), QString()) << "dropped, not yet removed";
    processEvents();
    EXPECT_EQ(removed.count(), 1) << "one update for the whole burst";
    EXPECT_EQ(inserted.count(), 1);
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.plainText(0, 2), QStringLiteral("c\nd\ne"));

    for (int i = 0; i < 10; ++i) // more than the log keeps: every shown row is gone
        LogUtil::addCoreLog(QString::number(i));
    processEvents();
    EXPECT_EQ(model.plainText(2, 0), QStringLiteral("7\n8\n9"));

    model.clearLog();
    processEvents();
    EXPECT_EQ(model.count(), 0);
}

TEST_F(LogListModelTest, PartOfALineOrOfSeveralLinesIsCopiedWithoutColourCodes) {
    LogUtil::addCoreLog(QStringLiteral("\x1b[36mfirst line\x1b[0m"));
    LogUtil::addAppLog(QStringLiteral("second"));
    LogUtil::addCoreLog(QStringLiteral("третья строка"));
    LogListModel model;
    processEvents();
    ASSERT_EQ(model.rowCount(), 3);
    const struct {
        int fromRow, fromPosition, toRow, toPosition;
        const char* expected;
    } cases[] = {
        {0, 6, 0, 10, "line"},                          // inside one line, colour codes left out
        {0, 10, 0, 6, "line"},                          // dragged backwards
        {0, 6, 2, 6, "line\nINFO[APP] second\nтретья"}, // across lines (application lines carry a prefix)
        {2, 6, 0, 6, "line\nINFO[APP] second\nтретья"},
        {1, 3, 1, 3, ""},          // a caret, nothing selected
        {1, 10, 1, 100, "second"}, // past the end means the end
        {2, 7, 5, 0, "строка"},    // rows beyond the list are left out
    };
    for (const auto& c : cases) {
        EXPECT_EQ(model.plainRange(c.fromRow, c.fromPosition, c.toRow, c.toPosition), QString::fromUtf8(c.expected))
            << c.fromRow << ":" << c.fromPosition << " to " << c.toRow << ":" << c.toPosition;
    }
}

TEST_F(LogListModelTest, LinesAreStyledByTheirColourCodes) {
    EXPECT_EQ(
        LogListModel::styledLine(QStringLiteral("a<b \x1b[38;5;196mred\x1b[0m")),
        QStringLiteral("<span style=\"white-space:pre-wrap\">a&lt;b <span style=\"color:#ff0000\">red</span></span>"));
    EXPECT_EQ(LogListModel::plainLine(LogUtil::appPrefix + QStringLiteral("x")), QStringLiteral("INFO[APP] x"));
}
