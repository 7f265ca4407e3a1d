// Large profiles: each figure printed beside a reference measured in the same run, and their ratio.
//
//   import   "Импорт из файла" of N lines (ImportEntries::importLocal) against the same N links
//            imported as one text
//   update   a subscription update of N links against inserting the stored records it leaves into
//            a SQLite table in one transaction
//   list     `kelmora-cli list configs` on a profile of N configurations against reading the same
//            rows back from SQLite
//   latency  the interface thread's part of a delay test of all N against reading the rows back
//   open     opening a store of N configurations, its quick check included, against the check alone
//
// usage: bench_large_profile [import|update|list|latency|open ...]   (all when none is named)
// N is KELMORA_BENCH_SIZE (default 5000; the figures in docs/ use 100000).
#include "ImportEntries.h"
#include "LoopbackHttpServer.h"
#include "TestSupport.h"
#include "storage/ConfigsManager.h"
#include "storage/PreferencesStore.h"
#include "storage/SettingsManager.h"
#include "storage/SubscriptionsManager.h"
#include "subscription/ImportService.h"
#include "subscription/WebUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

QString link(int i) {
    switch (i % 4) {
    case 0:
        return QStringLiteral("vless://b831381d-6324-4d53-ad4f-%1@s%2.example.com:443?security=tls&"
                              "sni=s%2.example.com&type=ws&path=%2Fws#vless-%2")
            .arg(i, 12, 10, QLatin1Char('0'))
            .arg(i);
    case 1:
        return QStringLiteral("trojan://password%1@t%1.example.com:443?sni=t%1.example.com#trojan-%1").arg(i);
    case 2:
        return QStringLiteral("ss://") + QString::fromLatin1(QByteArray("aes-128-gcm:pass").toBase64()) +
               QStringLiteral("@10.%1.%2.%3:8388#ss-%4").arg(i / 62500 % 250).arg(i / 250 % 250).arg(i % 250).arg(i);
    default:
        return QStringLiteral("vless://b831381d-6324-4d53-ad4f-%1@v%2.example.net:8443?security=none&"
                              "type=tcp#plain-%2")
            .arg(i, 12, 10, QLatin1Char('0'))
            .arg(i);
    }
}

QString links(int count) {
    QString text;
    for (int i = 0; i < count; ++i)
        text += link(i) + QLatin1Char('\n');
    return text;
}

double seconds(const std::function<void()>& work) {
    QElapsedTimer clock;
    clock.start();
    work();
    return double(clock.nsecsElapsed()) / 1e9;
}

void report(const char* what, int size, double figure, const char* reference, double referenceFigure) {
    std::printf("%-34s %7d: %8.3f s | %-42s %8.3f s | ratio %6.2f\n", what, size, figure, reference, referenceFigure,
                referenceFigure > 0 ? figure / referenceFigure : 0.0);
    std::fflush(stdout);
}

void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

// The import pipeline on a store of its own.
struct Pipeline {
    TempStore temp;
    SettingsManager settings{temp.store(), [] { return true; }};
    ConfigsManager configs{temp.store()};
    SubscriptionsManager subscriptions{temp.store(), configs};
    ImportService service{
        temp.store(), configs, subscriptions, settings,
        ImportService::Fetcher{[](QString url) {
                                   return WebUtil::getSubUrlContent(
                                       std::move(url),
                                       ClientIdentity{
                                           QStringLiteral("kelmora/bench"), QStringLiteral("Linux"), {}, {}, {}, {}});
                               },
                               [](QString url) { return WebUtil::getUrlContent(std::move(url)); }}};
    Pipeline() { settings.initSettings(); }
};

void fileImport(int size) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("links.txt"));
    const QString text = links(size);
    {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly))
            fail("cannot write the link file");
        out.write(text.toUtf8());
    }
    QString notice;
    const auto asText = [&] {
        Pipeline pipeline;
        if (QCoro::waitFor(pipeline.service.import(text, QString())) != size)
            fail("the text import did not store every line");
    };
    const auto fromFile = [&] {
        Pipeline pipeline;
        ImportEntries entries(
            pipeline.service,
            ImportEntries::Ui{[] {}, [] {}, [&](const QString& shown) { notice = shown; }, [] { return QString(); },
                              []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
                              [path]() -> QCoro::Task<std::optional<QString>> { co_return path; }, [] {}},
            0);
        QCoro::waitFor(entries.importLocal());
        if (pipeline.configs.decodeConfigList().size() != size)
            fail("the file import did not store every line");
    };
    // Two rounds each, alternating, the better of each counted: on a shared machine the first large
    // run pays for growing the heap, whichever it is.
    double file = 1e9;
    double reference = 1e9;
    for (int round = 0; round < 2; ++round) {
        reference = std::min(reference, seconds(asText));
        file = std::min(file, seconds(fromFile));
    }
    if (notice != QStringLiteral("Успешно"))
        fail("the file import did not report success");
    report("file import, lines", size, file, "the same links as one text import", reference);
}

void subscriptionUpdate(int size) {
    LoopbackHttpServer server;
    server.serve(LoopbackHttpServer::Response{200, {{"Content-Type", "text/plain"}}, links(size).toUtf8().toBase64()});
    Pipeline pipeline;
    Subscription subscription;
    subscription.remarks = QStringLiteral("bench");
    subscription.url = server.url();
    const QString id = pipeline.subscriptions.encodeSubscription(QString(), subscription);
    // The first update fills the subscription; the measured one replaces all of it.
    if (QCoro::waitFor(pipeline.service.updateSub(id)) != 1)
        fail("the first update failed");
    const double update = seconds([&] {
        if (QCoro::waitFor(pipeline.service.updateSub(id)) != 1)
            fail("the update failed");
    });
    if (pipeline.configs.decodeConfigList().size() != size)
        fail("the update did not store every link");

    std::vector<std::pair<QByteArray, QByteArray>> rows;
    for (const QString& configId : pipeline.configs.decodeConfigList()) {
        const QString key = ConfigsManager::entryPrefix + configId;
        rows.emplace_back(key.toUtf8(), pipeline.temp.store().getString(key).value_or(QString()).toUtf8());
    }
    QTemporaryDir dir;
    sqlite3* db = nullptr;
    if (sqlite3_open(dir.filePath(QStringLiteral("reference.sqlite")).toUtf8().constData(), &db) != SQLITE_OK)
        fail("cannot open the reference database");
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                 "CREATE TABLE kv(key TEXT PRIMARY KEY NOT NULL, type INTEGER NOT NULL, value)",
                 nullptr, nullptr, nullptr);
    const double insert = seconds([&] {
        sqlite3_stmt* statement = nullptr;
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO kv(key, type, value) VALUES(?1, 0, ?2)", -1, &statement, nullptr);
        for (const auto& [key, value] : rows) {
            sqlite3_bind_text(statement, 1, key.constData(), int(key.size()), SQLITE_STATIC);
            sqlite3_bind_text(statement, 2, value.constData(), int(value.size()), SQLITE_STATIC);
            if (sqlite3_step(statement) != SQLITE_DONE)
                fail("the reference insert failed");
            sqlite3_reset(statement);
        }
        sqlite3_finalize(statement);
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            fail("the reference commit failed");
    });
    sqlite3_close(db);
    report("subscription update, links", size, update, "SQLite insert of its records, one transaction", insert);
}

// A profile folder whose store holds `size` imported configurations.
struct FilledProfile {
    QTemporaryDir folder;
    QString storePath = folder.filePath(QStringLiteral("data/Kelmora/preferences.sqlite"));

    explicit FilledProfile(int size) {
        QDir().mkpath(QFileInfo(storePath).path());
        PreferencesStore store(storePath);
        SettingsManager settings(store, [] { return true; });
        settings.initSettings();
        ConfigsManager configs(store);
        SubscriptionsManager subscriptions(store, configs);
        ImportService service(store, configs, subscriptions, settings, ImportService::webFetcher());
        if (QCoro::waitFor(service.import(links(size), QString())) != size)
            fail("cannot fill the profile");
    }

    // Reads every configuration row back with SQLite alone; gives the bytes read.
    [[nodiscard]] qint64 readRows() const {
        qint64 read = 0;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(storePath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            fail("cannot open the store");
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "SELECT key, value FROM kv WHERE key LIKE 'config\\_%' ESCAPE '\\'", -1, &statement,
                           nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW)
            read += sqlite3_column_bytes(statement, 0) + sqlite3_column_bytes(statement, 1);
        sqlite3_finalize(statement);
        sqlite3_close(db);
        if (read == 0)
            fail("no rows read back");
        return read;
    }
};

void listConfigs(int size) {
    const QString cli = QStringLiteral(KELMORA_CLI);
    FilledProfile profile(size);
    // Each side is the median of several runs, taken in turn: one start of a process moves by a third
    // from run to run on a shared machine.
    std::vector<double> lists;
    std::vector<double> reads;
    for (int run = 0; run < 5; ++run) {
        lists.push_back(seconds([&] {
            QProcess process;
            process.setStandardOutputFile(QProcess::nullDevice());
            process.start(cli, {QStringLiteral("--profile"), profile.folder.path(), QStringLiteral("list"),
                                QStringLiteral("configs")});
            if (!process.waitForFinished(-1) || process.exitCode() != 0)
                fail("kelmora-cli list configs failed");
        }));
        reads.push_back(seconds([&] { (void)profile.readRows(); }));
    }
    const auto median = [](std::vector<double> figures) {
        std::sort(figures.begin(), figures.end());
        return figures[figures.size() / 2];
    };
    report("kelmora-cli list configs, median of 5", size, median(lists), "reading the same rows back from SQLite",
           median(reads));
}

// Opening the store, its quick check included, against that check alone with SQLite on the same file: the
// share of the opening the check takes.
void storeOpen(int size) {
    FilledProfile profile(size);
    const auto median = [](std::vector<double> figures) {
        std::sort(figures.begin(), figures.end());
        return figures[figures.size() / 2];
    };
    std::vector<double> opens;
    std::vector<double> checks;
    for (int run = 0; run < 5; ++run) {
        opens.push_back(seconds([&] { PreferencesStore store(profile.storePath); }));
        checks.push_back(seconds([&] {
            sqlite3* db = nullptr;
            if (sqlite3_open_v2(profile.storePath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) !=
                SQLITE_OK)
                fail("cannot open the store");
            sqlite3_stmt* statement = nullptr;
            sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &statement, nullptr);
            if (sqlite3_step(statement) != SQLITE_ROW ||
                std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))) != "ok")
                fail("the quick check failed");
            sqlite3_finalize(statement);
            sqlite3_close(db);
        }));
    }
    report("opening the store, median of 5", size, median(opens), "its quick check alone, SQLite", median(checks));
}

// What a delay test of every configuration does on the interface thread before its worker takes over:
// reading the stored texts.
void latencyStart(int size) {
    FilledProfile profile(size);
    PreferencesStore store(profile.storePath);
    ConfigsManager configs(store);
    const QStringList ids = configs.decodeConfigList();
    qsizetype found = 0;
    const double texts = seconds([&] {
        for (const std::optional<QByteArray>& text : configs.storedTexts(ids))
            found += text ? 1 : 0;
    });
    if (found != size)
        fail("stored texts missing");
    const double read = seconds([&] { (void)profile.readRows(); });
    report("delay test of all, interface thread", size, texts, "reading the same rows back from SQLite", read);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    const int size =
        qEnvironmentVariableIsSet("KELMORA_BENCH_SIZE") ? qEnvironmentVariableIntValue("KELMORA_BENCH_SIZE") : 5000;
    QStringList parts = app.arguments().mid(1);
    // Options meant for the Google Benchmark programs (scripts/bench hands its arguments to every one).
    parts.removeIf([](const QString& part) { return part.startsWith(QLatin1Char('-')); });
    if (parts.isEmpty())
        parts = {QStringLiteral("import"), QStringLiteral("update"), QStringLiteral("list"), QStringLiteral("latency"),
                 QStringLiteral("open")};
    for (const QString& part : parts) {
        if (part == QStringLiteral("import"))
            fileImport(size);
        else if (part == QStringLiteral("update"))
            subscriptionUpdate(size);
        else if (part == QStringLiteral("list"))
            listConfigs(size);
        else if (part == QStringLiteral("latency"))
            latencyStart(size);
        else if (part == QStringLiteral("open"))
            storeOpen(size);
        else
            fail("usage: bench_large_profile [import|update|list|latency|open ...]");
    }
    return 0;
}
