#include "TestSupport.h"
#include "utils/Errors.h"

#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <vector>
#include <sys/stat.h>

TEST(PreferencesStoreTest, TypedValuesSurviveReopenAndStayApart) {
    TempStore temp;
    temp.store().setString(QStringLiteral("text"), QStringLiteral("1440"));
    temp.store().setInt(QStringLiteral("number"), 1440);
    temp.store().setBool(QStringLiteral("flag"), false);
    temp.store().setString(QStringLiteral("unicode"), QStringLiteral("Подписка ✓"));

    PreferencesStore& store = temp.reopen();
    EXPECT_EQ(store.getString(QStringLiteral("text")), QStringLiteral("1440"));
    EXPECT_EQ(store.getInt(QStringLiteral("number")), 1440);
    // The getter returns an optional, so a lost value would not pass for false here.
    EXPECT_EQ(store.getBool(QStringLiteral("flag")), false);
    EXPECT_EQ(store.getString(QStringLiteral("unicode")), QStringLiteral("Подписка ✓"));
    EXPECT_EQ(store.getString(QStringLiteral("absent")), std::nullopt);
    // A missing key gives an empty optional, while a key holding another type throws, so a caller
    // can tell the two apart.
    EXPECT_THROW((void)store.getInt(QStringLiteral("text")), TypeError);
    EXPECT_THROW((void)store.getString(QStringLiteral("flag")), TypeError);
}

TEST(PreferencesStoreTest, FileIsPrivateToTheUser) {
    TempStore temp;
    temp.store().setString(QStringLiteral("secret"), QStringLiteral("x"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(temp.path()).constData(), &st), 0);
    // The mask leaves the permission bits: 0600 lets the owner read and write and gives nothing to
    // group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(PreferencesStoreTest, RemoveAndClear) {
    TempStore temp;
    temp.store().setString(QStringLiteral("a"), QStringLiteral("1"));
    temp.store().setString(QStringLiteral("b"), QStringLiteral("2"));
    temp.store().remove(QStringLiteral("a"));
    EXPECT_FALSE(temp.reopen().contains(QStringLiteral("a")));
    EXPECT_TRUE(temp.store().contains(QStringLiteral("b")));
    temp.store().clear();
    EXPECT_EQ(temp.reopen().size(), 0);
}

// Configuration records are read from the file when asked for, not held in memory: reads, keys,
// rollbacks and a reopened store must still see exactly what the file holds.
TEST(PreferencesStoreTest, RecordRowsAreReadFromTheFile) {
    TempStore temp;
    PreferencesStore& store = temp.store();
    const QString record = PreferencesStore::recordPrefix + QStringLiteral("a");
    store.setString(record, QStringLiteral("{\"v\":1}"));
    store.setString(QStringLiteral("other"), QStringLiteral("x"));
    EXPECT_EQ(store.getString(record), QStringLiteral("{\"v\":1}"));
    // The type rule holds for records as well, although their values are not kept in memory.
    EXPECT_THROW((void)store.getInt(record), TypeError);
    {
        auto transaction = store.transaction();
        store.setString(record, QStringLiteral("{\"v\":2}"));
        store.setString(PreferencesStore::recordPrefix + QStringLiteral("b"), QStringLiteral("{}"));
        EXPECT_EQ(store.getString(record), QStringLiteral("{\"v\":2}")); // its own writes, before the commit
        // A scope that simply ends commits, as the batch test below shows. After this explicit
        // rollback the end of the scope must not bring the two writes back.
        transaction.rollback();
    }
    EXPECT_EQ(store.getString(record), QStringLiteral("{\"v\":1}"));
    EXPECT_FALSE(store.contains(PreferencesStore::recordPrefix + QStringLiteral("b")));
    QStringList keys = store.keys();
    // Sorting frees the comparison from the order in which the store returns keys; the record
    // comes first because its prefix sorts before "other".
    keys.sort();
    EXPECT_EQ(keys, (QStringList{record, QStringLiteral("other")}));
    EXPECT_EQ(store.keys(PreferencesStore::recordPrefix), QStringList{record});
    // Any leading part of a key can serve as the filter, not just the record prefix.
    EXPECT_EQ(store.keys(QStringLiteral("oth")), QStringList{QStringLiteral("other")});

    QStringList visited;
    // The callback gets the key without the record prefix, and "other" is not visited at all. The
    // views don't own their bytes, so the text is copied into a string right away.
    store.forEachRecord([&](QByteArrayView key, QByteArrayView value) {
        visited.append(QString::fromUtf8(key) + QLatin1Char('=') + QString::fromUtf8(value));
    });
    EXPECT_EQ(visited, QStringList{QStringLiteral("a={\"v\":1}")});

    EXPECT_EQ(temp.reopen().getString(record), QStringLiteral("{\"v\":1}"));
    temp.store().remove(record);
    EXPECT_EQ(temp.reopen().getString(record), std::nullopt);
    // What remains is "other": records count towards the size until they are removed.
    EXPECT_EQ(temp.store().size(), 1);
}

// A long text (an identifier list of a large profile) stays in the file when the store opens until it is
// asked for: every way of reading, writing and rolling back must see it as any other value.
TEST(PreferencesStoreTest, LongTextsLeftInTheFileActAsAnyOther) {
    TempStore temp;
    const QString key = QStringLiteral("long");
    QString text;
    while (text.size() < 100000)
        text += QStringLiteral("Подписка ✓ %1,").arg(text.size());
    temp.store().setString(key, text);
    temp.store().setInt(QStringLiteral("number"), 7);

    PreferencesStore& store = temp.reopen();
    EXPECT_TRUE(store.contains(key));
    EXPECT_TRUE(store.keys().contains(key));
    EXPECT_EQ(store.keys(QStringLiteral("lo")), QStringList{key});
    EXPECT_EQ(store.textUtf8(key), text.toUtf8());
    EXPECT_EQ(store.getString(key), text);
    EXPECT_EQ(store.textUtf8(key), text.toUtf8()); // and once it is in memory
    EXPECT_EQ(store.textUtf8(QStringLiteral("number")), std::nullopt);
    EXPECT_EQ(store.textUtf8(QStringLiteral("absent")), std::nullopt);
    EXPECT_THROW((void)store.getInt(key), TypeError);

    // Written, removed and cleared before it was ever read as a QString, each rolled back.
    for (const auto& change : std::vector<std::function<void(PreferencesStore&)>>{
             [&](PreferencesStore& s) { s.setString(key, QStringLiteral("short")); },
             [&](PreferencesStore& s) { s.remove(key); }, [](PreferencesStore& s) { s.clear(); }}) {
        PreferencesStore& fresh = temp.reopen();
        {
            auto transaction = fresh.transaction();
            change(fresh);
            transaction.rollback();
        }
        EXPECT_EQ(fresh.textUtf8(key), text.toUtf8());
        EXPECT_EQ(fresh.getString(key), text);
    }
    temp.reopen().setString(key, QStringLiteral("short"));
    EXPECT_EQ(temp.store().textUtf8(key), QByteArray("short"));
    EXPECT_EQ(temp.reopen().getString(key), QStringLiteral("short"));
    temp.store().setString(key, text);
    temp.reopen().remove(key);
    EXPECT_FALSE(temp.store().contains(key));
    EXPECT_FALSE(temp.reopen().contains(key));
}

TEST(PreferencesStoreTest, TransactionCommitsOnceAndRollsBackOnError) {
    TempStore temp;
    PreferencesStore& store = temp.store();
    store.setString(QStringLiteral("kept"), QStringLiteral("before"));
    {
        auto transaction = store.transaction();
        for (int i = 0; i < 100; ++i)
            store.setInt(QStringLiteral("k%1").arg(i), i);
        {
            // A transaction may be opened inside another one; its write is expected in the file
            // together with the outer batch.
            auto nested = store.transaction();
            store.setBool(QStringLiteral("nested"), true);
        }
    }
    // One "kept", the hundred keys k0 to k99 and "nested" make 102. Nothing commits explicitly, so
    // it was the end of the scope that did.
    EXPECT_EQ(temp.reopen().size(), 102);

    PreferencesStore& again = temp.store();
    // No rollback is called here: the exception leaves the scope, and the transaction must tell
    // this from a normal end and undo the overwrite, the removal and the new key.
    EXPECT_THROW(
        {
            auto transaction = again.transaction();
            again.setString(QStringLiteral("kept"), QStringLiteral("after"));
            again.remove(QStringLiteral("k1"));
            again.setString(QStringLiteral("new"), QStringLiteral("x"));
            throw std::runtime_error("interrupted");
        },
        std::runtime_error);
    // memory and file agree on the old state
    EXPECT_EQ(again.getString(QStringLiteral("kept")), QStringLiteral("before"));
    EXPECT_TRUE(again.contains(QStringLiteral("k1")));
    EXPECT_FALSE(again.contains(QStringLiteral("new")));
    PreferencesStore& reopened = temp.reopen();
    EXPECT_EQ(reopened.getString(QStringLiteral("kept")), QStringLiteral("before"));
    EXPECT_TRUE(reopened.contains(QStringLiteral("k1")));
    EXPECT_FALSE(reopened.contains(QStringLiteral("new")));
}

// A writer killed with SIGKILL in the middle of a batch leaves either the whole batch or none.
TEST(PreferencesStoreTest, KilledWriterLeavesWholeBatchesOnly) {
    // All three rounds use the same file, so the second and third writers start on what a killed
    // one left behind.
    TempStore temp;
    const QString path = temp.path();
    constexpr int batchSize = 20000;
    // Different delays let the kill fall at different points of the writer's work.
    for (int delayMs : {150, 400, 900}) {
        QProcess writer;
        // The writer has to be a separate process, since SIGKILL ends it with no chance to clean
        // up, and the test itself must survive.
        writer.start(QStringLiteral(KELMORA_STORE_WRITER), {path, QString::number(batchSize)});
        ASSERT_TRUE(writer.waitForStarted());
        ASSERT_TRUE(writer.waitForReadyRead(10000)); // the first batch is committed
        QThread::msleep(static_cast<unsigned long>(delayMs));
        ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
        // Waits until the process is really gone, so that it no longer holds the file when the
        // store is reopened.
        writer.waitForFinished();

        PreferencesStore& store = temp.reopen();
        const std::optional<qint64> batch = store.getInt(QStringLiteral("batch"));
        // The writer had reported its first batch before the kill, so a batch number must be
        // there.
        ASSERT_TRUE(batch.has_value());
        // Every key must carry the number stored under "batch". If that were 5 while key10000
        // still held 4, part of a batch would have reached the file and the loop would stop at
        // that key.
        for (int i = 0; i < batchSize; ++i)
            ASSERT_EQ(store.getInt(QStringLiteral("key%1").arg(i)), batch) << "key " << i << " after " << delayMs;
    }
}
