#include "ProcessListModel.h"

#include <gtest/gtest.h>

namespace {

ProcessEntry entry(quint32 pid, const QString& path, std::optional<QString> displayName = std::nullopt) {
    ProcessEntry e;
    e.pid = pid;
    e.path = path;
    e.processName = path.section(QLatin1Char('\\'), -1);
    e.displayName = displayName ? displayName : (e.processName.isEmpty() ? std::nullopt : std::optional(e.processName));
    return e;
}

QList<quint32> pids(const QList<ProcessEntry>& list) {
    QList<quint32> result;
    for (const ProcessEntry& e : list)
        result.append(e.pid);
    return result;
}

} // namespace

TEST(ProcessListTest, DuplicatePathsAreListedOnce) {
    const QList<ProcessEntry> list{
        entry(1, QStringLiteral("C:\\Apps\\a.exe")), entry(2, QString()),
        entry(3, QStringLiteral("C:\\Apps\\a.exe")), entry(4, QString()),
        entry(5, QStringLiteral("C:\\Apps\\A.exe")), // the comparison is exact
    };
    EXPECT_EQ(pids(SystemUtil::removeDuplicatePaths(list)), (QList<quint32>{1, 2, 4, 5}));
}

TEST(ProcessListTest, SortedByLabelInLowerCase) {
    QList<ProcessEntry> list{
        entry(1, QStringLiteral("C:\\b.exe"), QStringLiteral("beta")),
        entry(2, QString()), // "Unknown"
        entry(3, QStringLiteral("C:\\a.exe"), QStringLiteral("Alpha")),
        entry(4, QStringLiteral("C:\\z.exe"), QStringLiteral("Zulu")),
        entry(5, QStringLiteral("C:\\y.exe"), QStringLiteral("ärger")), // after every ASCII letter
    };
    SystemUtil::sortByLabel(list);
    EXPECT_EQ(pids(list), (QList<quint32>{3, 1, 2, 4, 5}));
    EXPECT_EQ(list[2].label(), QStringLiteral("Unknown"));
}

TEST(ProcessListTest, SearchLooksAtTheLabelAndTheSwitchHidesSystemFolders) {
    ProcessListModel model;
    model.setSystemPrefixes({QStringLiteral("c:\\windows\\")});
    model.setEntries({entry(1, QStringLiteral("C:\\WINDOWS\\system32\\svchost.exe"), QStringLiteral("Host Process")),
                      entry(2, QStringLiteral("C:\\Program Files\\Fire\\fire.exe"), QStringLiteral("Firefox")),
                      entry(3, QStringLiteral("c:\\windowsapps\\store.exe"), QStringLiteral("Store")),
                      entry(4, QString())});
    EXPECT_EQ(model.rowCount(), 4);

    model.setExcludeSystem(true);
    EXPECT_EQ(model.rowCount(), 3);
    for (int row = 0; row < model.rowCount(); ++row)
        EXPECT_NE(model.entryAt(row).value(QStringLiteral("pid")).toUInt(), 1u);

    model.setSearch(QStringLiteral("FIRE"));
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.entryAt(0).value(QStringLiteral("displayName")).toString(), QStringLiteral("Firefox"));
    model.setSearch(QStringLiteral("Program Files"));
    EXPECT_EQ(model.rowCount(), 0) << "paths are not searched";

    model.setEntries({entry(9, QStringLiteral("C:\\x.exe"))}); // each opening starts afresh
    EXPECT_EQ(model.search(), QString());
    EXPECT_FALSE(model.excludeSystem());
    const QVariantMap picked = model.entryAt(0);
    EXPECT_EQ(picked.value(QStringLiteral("processName")).toString(), QStringLiteral("x.exe"));
    EXPECT_FALSE(picked.contains(QStringLiteral("iconBytes")));
}

TEST(ProcessListTest, SystemFoldersEndWithASeparator) {
    for (const QString& prefix : SystemUtil::systemFolderPrefixes()) {
        EXPECT_EQ(prefix, prefix.toLower());
        EXPECT_TRUE(prefix.endsWith(QLatin1Char('/')) || prefix.endsWith(QLatin1Char('\\'))) << prefix.toStdString();
    }
}
