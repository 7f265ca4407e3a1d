// kelmora-cli against hostile answers and damaged stores: nesting deep enough to overflow a recursive
// reader, downloads that fail for a reason the user must be told, an update killed halfway, and a store
// with garbage pages in the middle.
#include "CliRunner.h"
#include "LoopbackHttpServer.h"
#include "TestSupport.h"
#include "storage/ConfigsManager.h"
#include "storage/PreferencesStore.h"
#include "storage/SubscriptionsManager.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

namespace {

using Json = nlohmann::ordered_json;

// Gives the program input and stores built to break it, then checks its exit code, its exact error
// text and what the store holds afterwards. The program runs as a separate process, and where a
// test needs a state that no command would produce, it changes the store directly between
// commands. Loopback servers answer from the test's own thread, so events must be processed while
// a download is under way. The kill test also reads the store beside the running update, through a
// read-only SQLite connection that takes both values from one snapshot.
const QString trojanLink =
    QStringLiteral("trojan://secret-1@example.net:8443?security=tls&sni=example.net#Trojan%20One");

// Brackets are balanced, so the text is valid JSON and depth is the one thing to object to:
// nested(2) gives "[[null]]". It is built as a string, without recursion, so the helper itself has
// no depth limit.
QByteArray nested(int depth, const QByteArray& inner = "null") {
    return QByteArray(depth, '[') + inner + QByteArray(depth, ']');
}

// Gives the 32-byte digest of the whole file, or an empty array when the file cannot be opened.
QByteArray fileHash(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

class CliRobustnessTest : public testing::Test {
protected:
    // Relies on the program printing one JSON object per line, and keeps that order. The exit code
    // is checked with EXPECT because ASSERT cannot be used in a function that returns a value.
    QStringList listedIds() {
        const CliRunner::Result result = cli.run({QStringLiteral("list"), QStringLiteral("configs")});
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        QStringList ids;
        for (const QString& line : result.outLines())
            ids.append(QString::fromStdString(Json::parse(line.toStdString()).at("id").get<std::string>()));
        return ids;
    }

    // The tests count on a profile that starts empty: several of them expect exactly one
    // configuration or subscription after a single import.
    CliRunner cli;
};

// Deep enough to overflow the stack of any reader or copy that recurses once per level, and far under every
// size limit. (The provider-information answer nested as deeply is in CliMountTest, which can make the
// program trust the test's authority.)
TEST_F(CliRobustnessTest, DeeplyNestedJsonIsRefusedWithAClearError) {
    ASSERT_EQ(cli.run({QStringLiteral("import"), trojanLink}).exitCode, 0);

    // A VMess link whose payload nests deeply is refused (20 000 levels: a longer link is no argument).
    const QByteArray payload = "{\"v\":\"2\",\"add\":\"a\",\"port\":1,\"id\":\"i\",\"ps\":" + nested(20000) + "}";
    // 20 000 levels make about 40 KB of JSON and 53 KB of base64, which fits the 128 KiB that
    // Linux allows for one argument; 100 000 levels would need about 267 KB.
    const CliRunner::Result vmess =
        cli.run({QStringLiteral("parse"), QStringLiteral("vmess://") + QString::fromLatin1(payload.toBase64())});
    EXPECT_EQ(vmess.exitCode, 1);
    EXPECT_EQ(vmess.err, QStringLiteral("Invalid VMESS URL: Failed to parse JSON content: Invalid JSON: nested deeper "
                                        "than 64 levels\n"));

    // A stored record nested 100 000 levels deep cannot be selected or exported, and says why.
    const QStringList ids = listedIds();
    ASSERT_EQ(ids.size(), 1);
    {
        // Writes the record straight under its key, past any check an import would make. The block
        // closes this store before the program opens the same file.
        PreferencesStore store(cli.storePath());
        store.setString(ConfigsManager::entryPrefix + ids[0],
                        QString::fromLatin1("{\"configType\":" + nested(100000) + ",\"remarks\":\"x\"}"));
    }
    // Both commands have to read the damaged record, and each must report the depth as its whole
    // error output.
    for (const QString& command : {QStringLiteral("select"), QStringLiteral("export")}) {
        const CliRunner::Result result = cli.run({command, ids[0]});
        EXPECT_EQ(result.exitCode, 1) << command.toStdString();
        EXPECT_EQ(result.err, QStringLiteral("Invalid JSON: nested deeper than 64 levels\n")) << command.toStdString();
    }
}

TEST_F(CliRobustnessTest, AFailedDownloadSaysWhyUnderTheSubscriptionsName) {
    LoopbackHttpServer server;
    // The bytes 0xFF and 0xFE never occur in UTF-8. A good link stands before them, so the second
    // case also shows that the body is refused as a whole and not imported up to the bad line.
    server.setHandler([](const LoopbackHttpServer::Request& request) -> LoopbackHttpServer::Response {
        if (request.target.startsWith("/broken"))
            return {500, {}, "oops"};
        return {200, {}, trojanLink.toUtf8() + "\n\xff\xfe not UTF-8\n"};
    });
    // One address carries a name in its fragment and fails by status; the other has no fragment,
    // carries a user and password, and fails by content.
    const struct {
        QString address;
        QString reason;
    } cases[] = {
        {server.url(QStringLiteral("/broken#Провайдер")), QStringLiteral("the server answered with status 500")},
        {server.url(QStringLiteral("/bytes")).replace(QStringLiteral("://"), QStringLiteral("://user:secret@")),
         QStringLiteral("the body is not UTF-8 text")},
    };
    for (const auto& c : cases) {
        const CliRunner::Result result = cli.run({QStringLiteral("import"), c.address});
        EXPECT_EQ(result.exitCode, 1) << c.address.toStdString();
        const QString name =
            c.address.contains(QLatin1Char('#')) ? QStringLiteral("Провайдер") : QStringLiteral("127.0.0.1");
        EXPECT_EQ(result.err, QStringLiteral("Подписка \"%1\": %2\nОшибка\n").arg(name, c.reason));
        // A password in an address must not reach the terminal or a log, however the message is
        // worded.
        EXPECT_FALSE(result.err.contains(QStringLiteral("secret")));
    }
}

// The subscription's record and its configurations as one read sees them.
struct StoredState {
    // Also 0 when the record has no such field or holds something other than a number there.
    qint64 lastUpdated = 0;
    qsizetype configurations = 0;
};

// Gives nothing when the file cannot be opened or either row is missing, which callers must keep
// apart from a state with zero configurations.
std::optional<StoredState> readState(const QString& path, const QString& subscriptionId) {
    sqlite3* db = nullptr;
    std::optional<StoredState> state;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // Lets a read wait up to a second for the updating process to release its lock, where it
        // would otherwise fail at once.
        sqlite3_busy_timeout(db, 1000);
        // Both rows must come from one read transaction. With two separate reads, the update could
        // commit in between, and a correct store would look half updated.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        const auto text = [db](const QString& key) -> std::optional<std::string> {
            sqlite3_stmt* statement = nullptr;
            std::optional<std::string> value;
            if (sqlite3_prepare_v2(db, "SELECT value FROM kv WHERE key = ?1", -1, &statement, nullptr) == SQLITE_OK) {
                const QByteArray utf8 = key.toUtf8();
                sqlite3_bind_text(statement, 1, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
                // The text belongs to the statement and is gone once that is finalized, so it is
                // copied into the string first.
                if (sqlite3_step(statement) == SQLITE_ROW)
                    value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            }
            // Needed on every path, also after a failed prepare, where it does nothing:
            // sqlite3_close refuses to close a connection that still has open statements.
            sqlite3_finalize(statement);
            return value;
        };
        const std::optional<std::string> record = text(SubscriptionsManager::entryPrefix + subscriptionId);
        const std::optional<std::string> list = text(ConfigsManager::listKey);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        if (record && list) {
            const Json subscription = Json::parse(*record);
            state = StoredState{subscription.value("lastUpdated", Json()).is_number()
                                    ? subscription.at("lastUpdated").get<qint64>()
                                    : 0,
                                qsizetype(Json::parse(*list).size())};
        }
    }
    // Called even when opening failed, since SQLite normally hands out a handle in that case too.
    sqlite3_close(db);
    return state;
}

// The process is killed the moment either the subscription's time or its configurations have changed:
// both must have changed in that moment.
TEST_F(CliRobustnessTest, AKilledUpdateNeverLeavesAFreshTimeBesideTheOldConfigurations) {
    QByteArray body = trojanLink.toUtf8();
    LoopbackHttpServer server;
    // The body is captured by reference, so refilling it below makes the same address serve 30000
    // links to the update after one link to the import.
    server.setHandler([&body](const LoopbackHttpServer::Request&) {
        return LoopbackHttpServer::Response{200, {}, body};
    });
    ASSERT_EQ(cli.run({QStringLiteral("import"), server.url(QStringLiteral("/sub"))}).exitCode, 0);
    const CliRunner::Result subs = cli.run({QStringLiteral("list"), QStringLiteral("subs")});
    ASSERT_EQ(subs.outLines().size(), 1);
    const QString id =
        QString::fromStdString(Json::parse(subs.outLines()[0].toStdString()).at("id").get<std::string>());
    const std::optional<StoredState> before = readState(cli.storePath(), id);
    ASSERT_TRUE(before);
    ASSERT_EQ(before->configurations, 1);

    body.clear();
    for (int i = 0; i < 30000; ++i)
        body += QStringLiteral("trojan://secret-%1@example.net:8443#line%1\n").arg(i).toUtf8();
    QProcess update;
    update.setProcessEnvironment(cli.environment());
    // Started directly and not through the runner, because the test has to watch the store and
    // serve the download while the update runs.
    update.start(CliRunner::program(), cli.profileArguments({QStringLiteral("update"), id}));
    ASSERT_TRUE(update.waitForStarted(10000));
    std::optional<StoredState> seen;
    // Processing events also lets QProcess notice that the program has ended. The loop stops at
    // the first visible change in either value, so that the kill falls as close to the commit as
    // polling allows.
    while (update.state() == QProcess::Running) {
        processEvents(); // the server answers from this thread
        seen = readState(cli.storePath(), id);
        if (seen && (seen->lastUpdated != before->lastUpdated || seen->configurations != before->configurations))
            break;
    }
    update.kill();
    update.waitForFinished(10000);
    ASSERT_TRUE(seen);
    // Read again because the update may have gone on between the last look and the kill, and
    // because an unfinished transaction must not show up afterwards.
    const std::optional<StoredState> after = readState(cli.storePath(), id);
    ASSERT_TRUE(after);
    for (const StoredState& state : {*seen, *after}) {
        // Two yes-or-no answers must agree. A new time beside 1 configuration gives true against
        // false and fails, as does the old time beside 30000; old with old or new with new passes.
        EXPECT_EQ(state.lastUpdated != before->lastUpdated, state.configurations == 30000)
            << state.lastUpdated << " " << state.configurations;
    }
}

// Garbage over pages in the middle of the file, its header sound: nothing is written into it, the
// commands say why, and the file stays exactly as it was.
TEST_F(CliRobustnessTest, ADamagedStoreIsRefusedAndLeftAsItWas) {
    const QString file = QDir(cli.home()).filePath(QStringLiteral("links.txt"));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        for (int i = 0; i < 3000; ++i)
            out.write(QStringLiteral("trojan://secret-%1@example.net:8443#line%1\n").arg(i).toUtf8());
    }
    ASSERT_EQ(cli.run({QStringLiteral("import"), QStringLiteral("--file"), file}).exitCode, 0);
    {
        QFile store(cli.storePath());
        ASSERT_TRUE(store.open(QIODevice::ReadWrite));
        // Integer division puts the write on a page boundary. With 21 pages, the fewest accepted,
        // it starts at 21 / 2 * 4096 = 40960 and covers pages 10 to 12 counted from zero, so the
        // header in page 0 stays intact and the file does not grow.
        const qint64 pages = store.size() / 4096;
        ASSERT_GT(pages, 20);
        store.seek(pages / 2 * 4096);
        store.write(QByteArray(3 * 4096, '\x5a'));
    }
    // Taken after the damage, as the state that every command below has to leave alone.
    const QByteArray damaged = fileHash(cli.storePath());
    // An import, a plain listing and a settings change: reading is refused as well as writing.
    for (const QStringList& command : {QStringList{QStringLiteral("import"), trojanLink},
                                       QStringList{QStringLiteral("list"), QStringLiteral("configs")},
                                       QStringList{QStringLiteral("settings"), QStringLiteral("set"),
                                                   QStringLiteral("pref_vpn_dns"), QStringLiteral("1.1.1.1")}}) {
        const CliRunner::Result result = cli.run(command);
        EXPECT_EQ(result.exitCode, 1) << command.join(QLatin1Char(' ')).toStdString();
        // Only the start is compared; the detail inside the parentheses is left open.
        EXPECT_TRUE(result.err.startsWith(QStringLiteral("The preferences store %1 is damaged (").arg(cli.storePath())))
            << result.err.toStdString();
        // One line break means one message, so the damage is not reported again by later steps.
        EXPECT_EQ(result.err.count(QLatin1Char('\n')), 1) << result.err.toStdString();
        EXPECT_TRUE(result.out.isEmpty());
    }
    // Checked after all three commands, so a single byte changed by one of them fails the test.
    EXPECT_EQ(fileHash(cli.storePath()), damaged);
}

} // namespace
