/*
 * Runs the import actions against a store in a temporary file and checks what the user would be
 * shown. ActionsFixture replaces the dialogs with callbacks that append to one list, so the tests
 * check order as well as content: text that is tried gives "loading", "loaded" and a notice, and a
 * success adds "reload". Input is set in the fixture's fields before the call. QCoro::waitFor runs
 * each action to its end, except in the last test, which detaches the tasks so that it can destroy
 * their owner first.
 */
#include "ImportFixture.h"
#include "ImportEntries.h"
#include "utils/Async.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sqlite3.h>

#include <gtest/gtest.h>

namespace {

// The actions with every dialog and notice recorded.
struct ActionsFixture : ImportFixture {
    QStringList events;
    QString clipboard;
    // No value stands for a cancelled dialog, which is also how a fresh fixture starts; the same
    // goes for file.
    std::optional<QString> typed;
    std::optional<QString> file;
    QTemporaryDir dir;

    // The callbacks are given by position, so their order has to follow the members of Ui. They
    // hold this and read the fields when called, so a test may change its input between imports,
    // but the fixture must not be copied or moved. The closing 0 leaves no pause ahead of the
    // reload, so "reload" is already in events when waitFor returns.
    ImportEntries actions{service,
                          ImportEntries::Ui{[this] { events.append(QStringLiteral("loading")); },
                                            [this] { events.append(QStringLiteral("loaded")); },
                                            [this](const QString& notice) { events.append(notice); },
                                            [this] { return clipboard; },
                                            [this]() -> QCoro::Task<std::optional<QString>> { co_return typed; },
                                            [this]() -> QCoro::Task<std::optional<QString>> { co_return file; },
                                            [this] { events.append(QStringLiteral("reload")); }},
                          0};

    // Each call writes the same file, and opening it with WriteOnly drops the earlier content. The
    // bytes are flushed when out is destroyed on return, before the import reads them.
    QString writeFile(const QByteArray& bytes) {
        const QString path = dir.filePath(QStringLiteral("links.txt"));
        QFile out(path);
        out.open(QIODevice::WriteOnly);
        out.write(bytes);
        return path;
    }
};

} // namespace

TEST(ImportEntriesTest, ClipboardAndManualInput) {
    ActionsFixture f;
    // Blanks and line breaks alone count as empty: the notice comes without "loading", so no
    // import was begun.
    f.clipboard = QStringLiteral("  \n ");
    QCoro::waitFor(f.actions.importClipboard());
    EXPECT_EQ(f.events, QStringList{QStringLiteral("Пусто")});

    f.events.clear();
    f.clipboard = QStringLiteral("  ") + Links::vless(QStringLiteral("a")) + QStringLiteral("\n");
    QCoro::waitFor(f.actions.importClipboard());
    EXPECT_EQ(f.events, (QStringList{QStringLiteral("loading"), QStringLiteral("loaded"), QStringLiteral("Успешно"),
                                     QStringLiteral("reload")}));

    f.events.clear();
    QCoro::waitFor(f.actions.importManually()); // cancelled
    EXPECT_TRUE(f.events.isEmpty());
    // Text that is no link does go through an import, but ends without "reload", since nothing new
    // is there to show.
    f.typed = QStringLiteral("not a link");
    QCoro::waitFor(f.actions.importManually());
    EXPECT_EQ(f.events, (QStringList{QStringLiteral("loading"), QStringLiteral("loaded"), QStringLiteral("Ошибка")}));
}

TEST(ImportEntriesTest, FileNotices) {
    LoopbackHttpServer server;
    // Makes the address line in the second case succeed, so its partial notice is due to the bad
    // vmess link alone.
    server.serve(LoopbackHttpServer::Response{200, {}, Links::trojan(QStringLiteral("t")).toUtf8()});
    QString five;
    for (int i = 0; i < 5; ++i)
        five += Links::vless(QStringLiteral("v%1").arg(i)) + QStringLiteral("\n");
    struct Case {
        const char* name;
        QByteArray content;
        QString notice;
    };
    // The first case mixes "\r\n" with a lone "\r" at the end, and neither may spoil a link. In
    // the third, five sound links become one line once coded, and the partial notice is still
    // expected.
    const std::vector<Case> cases{
        {"all lines",
         (Links::vless(QStringLiteral("a")) + QStringLiteral("\r\n") + Links::trojan(QStringLiteral("b")) +
          QStringLiteral("\r"))
             .toUtf8(),
         QStringLiteral("Успешно")},
        {"address and a bad link", (server.url() + QStringLiteral("\nvmess://not-base64!!")).toUtf8(),
         QStringLiteral("Не все строки импортированы успешно")},
        {"one line of five links", five.toUtf8().toBase64(), QStringLiteral("Не все строки импортированы успешно")},
        {"nothing usable", "hello\nworld", QStringLiteral("Ошибка")},
    };
    for (const Case& c : cases) {
        // A new fixture for each case gives it an empty store and event list.
        ActionsFixture f;
        f.file = f.writeFile(c.content);
        QCoro::waitFor(f.actions.importLocal());
        // Guards the index below: the notice is third, after "loading" and "loaded". A success has
        // a fourth event, "reload".
        ASSERT_GE(f.events.size(), 3) << c.name;
        EXPECT_EQ(f.events[2], c.notice) << c.name;
    }

    ActionsFixture f;
    QCoro::waitFor(f.actions.importLocal()); // cancelled
    EXPECT_TRUE(f.events.isEmpty());
    // The bytes 0xff and 0xfe never occur in UTF-8, so the file cannot be read as text.
    f.file = f.writeFile("vless://x\xff\xfe");
    QCoro::waitFor(f.actions.importLocal());
    // This failure gives no notice; it is found in the log instead, where the check below takes
    // the newest entry.
    EXPECT_EQ(f.events, (QStringList{QStringLiteral("loading"), QStringLiteral("loaded")}));
    EXPECT_TRUE(LogUtil::logs().last().contains(QStringLiteral("При импорте возникла ошибка: ")));
}

// A store that refuses the write (here another connection holds it locked past the store's wait) ends the
// import with a notice naming the store's reason, not with a count of failed lines.
TEST(ImportEntriesTest, AStoreFailureIsShownWithItsReason) {
    ActionsFixture f;
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(f.temp.path().toUtf8().constData(), &other), SQLITE_OK);
    // EXCLUSIVE takes the lock at once, not at the first write, so the empty transaction is enough
    // to block the store.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    f.typed = Links::vless(QStringLiteral("a"));
    QCoro::waitFor(f.actions.importManually());
    f.file = f.writeFile(Links::trojan(QStringLiteral("b")).toUtf8());
    QCoro::waitFor(f.actions.importLocal());
    // The lock is given back before the store is read at the end of the test.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // Two imports of three events each, so the notices are at 2 and 5. A reload after a failure
    // would make the count 7 or more.
    ASSERT_EQ(f.events.size(), 6) << f.events.join(QLatin1Char('|')).toStdString();
    for (const QString& notice : {f.events[2], f.events[5]})
        EXPECT_TRUE(notice.startsWith(QStringLiteral("Ошибка: Preferences store")) &&
                    notice.contains(QStringLiteral("database is locked")))
            << notice.toStdString();
    EXPECT_TRUE(f.configs.decodeConfigList().isEmpty());
}

// An import's task runs detached: entries that end before the pause ahead of their reload is over must not
// reach their screen afterwards. Pauses of one length end in the order they began, so the reload of entries
// made later shows that the first pause is over.
TEST(ImportEntriesTest, EntriesThatEndBeforeTheirReloadDoNotReload) {
    ImportFixture f;
    QStringList reloads;
    // name is captured by value, since the callback runs long after the argument is gone. reloads
    // is captured by reference and outlives the entries, being declared before them.
    const auto entries = [&](const QString& name) {
        return std::make_unique<ImportEntries>(
            f.service,
            ImportEntries::Ui{[] {}, [] {}, [](const QString&) {}, [] { return QString(); },
                              []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
                              []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
                              [&reloads, name] { reloads.append(name); }},
            50);
    };
    auto ended = entries(QStringLiteral("ended"));
    runDetached(ended->importText(Links::vless(QStringLiteral("a"))));
    // Ends the owner while its task is still waiting out the 50 ms pause.
    ended.reset();
    auto kept = entries(QStringLiteral("kept"));
    runDetached(kept->importText(Links::vless(QStringLiteral("b"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reloads.isEmpty(); }, 5000));
    EXPECT_EQ(reloads, QStringList{QStringLiteral("kept")});
    // Both links are stored: ending the entries drops their reload, not the import itself.
    EXPECT_EQ(f.configs.decodeConfigList().size(), 2);
}
