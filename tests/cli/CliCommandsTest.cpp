// kelmora-cli's store, import, listing, generator and settings commands, run as the built program on a
// temporary profile and compared byte for byte where the output is meant for scripts.
#include "CliRunner.h"
#include "LoopbackHttpServer.h"
#include "TestSupport.h"
#include "services/SingleInstanceChannel.h"
#include "storage/ConfigsManager.h"
#include "storage/PreferencesStore.h"
#include "storage/RulesetsManager.h"

#include <QDir>
#include <QSignalSpy>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

namespace {

using Json = nlohmann::ordered_json;

const QString vlessLink = QStringLiteral(
    "vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.com:443?type=ws&security=tls&sni=example.com&path=%2Fws"
    "#Vless%20One");
const QString trojanLink =
    QStringLiteral("trojan://secret-1@example.net:8443?security=tls&sni=example.net#Trojan%20One");
// Every REALITY field (key, short ID, fingerprint, server name, flow) has to survive an export.
const QString realityLink = QStringLiteral(
    "vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.net:443?security=reality&sni=www.example.com&fp=chrome"
    "&pbk=Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw&sid=6ba85179e30d4fc2&type=tcp&flow=xtls-rprx-vision"
    "#Reality%20One");
const QString ssLink = QStringLiteral("ss://YWVzLTI1Ni1nY206cGFzcy0x@example.org:8388#SS%20One");
// {"v":"2","ps":"Vmess One","add":"example.io","port":"443","id":"b831381d-6324-4d53-ad4f-8cda48b30811",
//  "aid":"0","scy":"auto","net":"tcp","tls":""}
const QString vmessLink = QStringLiteral(
    "vmess://"
    "eyJ2IjoiMiIsInBzIjoiVm1lc3MgT25lIiwiYWRkIjoiZXhhbXBsZS5pbyIsInBvcnQiOiI0NDMiLCJpZCI6ImI4MzEzODFkLTYzMjQtNGQ1"
    "My1hZDRmLThjZGE0OGIzMDgxMSIsImFpZCI6IjAiLCJzY3kiOiJhdXRvIiwibmV0IjoidGNwIiwidGxzIjoiIn0=");

QString dataFile(const QString& name) {
    QFile file(QStringLiteral(KELMORA_CLI_DATA "/") + name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return QString::fromUtf8(file.readAll());
}

Json parseJson(const QString& text) {
    return Json::parse(text.toStdString());
}

// The record without its creation time, which is the moment of parsing.
Json withoutTime(Json record) {
    EXPECT_TRUE(record.at("addedTime").is_number_integer());
    record.erase("addedTime");
    return record;
}

class CliCommandsTest : public testing::Test {
protected:
    QStringList listedIds(const QString& kind) {
        const CliRunner::Result result = cli.run({QStringLiteral("list"), kind});
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        QStringList ids;
        for (const QString& line : result.outLines())
            ids.append(QString::fromStdString(parseJson(line).at("id").get<std::string>()));
        return ids;
    }

    std::optional<QString> storedSelection() {
        PreferencesStore store(cli.storePath());
        return store.getString(ConfigsManager::selectedKey);
    }

    CliRunner cli;
};

TEST_F(CliCommandsTest, ParsePrintsTheStoredRecordOfEachSchemeAndStoresNothing) {
    const Json expected = parseJson(dataFile(QStringLiteral("parsed.json")));
    const std::vector<std::pair<const char*, QString>> links{
        {"VLESS", vlessLink}, {"VMESS", vmessLink}, {"TROJAN", trojanLink}, {"SHADOWSOCKS", ssLink}};
    for (const auto& [type, link] : links) {
        const CliRunner::Result result = cli.run({QStringLiteral("parse"), link});
        ASSERT_EQ(result.exitCode, 0) << type << ": " << result.err.toStdString();
        EXPECT_TRUE(result.err.isEmpty()) << type;
        ASSERT_EQ(result.outLines().size(), 1) << type;
        const Json record = parseJson(result.out);
        // Compact, in the stored key order.
        EXPECT_EQ(result.out.toStdString(), record.dump() + "\n") << type;
        EXPECT_EQ(withoutTime(record), expected.at(type)) << type << ": " << record.dump();
    }
    EXPECT_FALSE(QFileInfo::exists(cli.storePath()));
}

TEST_F(CliCommandsTest, ParseFailuresAreOneLineWithoutTheLink) {
    for (const QString& link :
         {QStringLiteral("vless://secret-uuid@exa mple.com:443"), QStringLiteral("vmess://bm90IGpzb24="),
          QStringLiteral("hysteria2://secret-pass@example.com:443"), QStringLiteral("ss://%%%secret@h:1")}) {
        const CliRunner::Result result = cli.run({QStringLiteral("parse"), link});
        EXPECT_EQ(result.exitCode, 1) << link.toStdString();
        EXPECT_TRUE(result.out.isEmpty()) << link.toStdString();
        EXPECT_EQ(result.err.count(QLatin1Char('\n')), 1) << result.err.toStdString();
        EXPECT_FALSE(result.err.contains(QStringLiteral("secret"))) << result.err.toStdString();
    }
}

TEST_F(CliCommandsTest, UsageErrorsExitWithTwoAndTheUsageText) {
    const std::vector<QStringList> lines{
        {},
        {QStringLiteral("frobnicate")},
        {QStringLiteral("parse")},
        {QStringLiteral("parse"), QStringLiteral("a"), QStringLiteral("b")},
        {QStringLiteral("list"), QStringLiteral("everything")},
        {QStringLiteral("import"), QStringLiteral("--file")},
        {QStringLiteral("import"), QStringLiteral("a"), QStringLiteral("b")},
        {QStringLiteral("generate"), QStringLiteral("--out")},
        {QStringLiteral("settings"), QStringLiteral("get")},
        {QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("pref_vpn_dns")},
        {QStringLiteral("run"), QStringLiteral("now")},
    };
    for (const QStringList& arguments : lines) {
        const CliRunner::Result result = cli.run(arguments);
        EXPECT_EQ(result.exitCode, 2) << arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(result.err.contains(QStringLiteral("usage: kelmora-cli [--profile DIR] COMMAND")));
        EXPECT_TRUE(result.out.isEmpty());
    }
    const CliRunner::Result noFolder = cli.runBare({QStringLiteral("--profile")});
    EXPECT_EQ(noFolder.exitCode, 2);
    const CliRunner::Result help = cli.runBare({QStringLiteral("help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith(QStringLiteral("usage: kelmora-cli")));
    // The version needs neither a profile nor a store.
    const CliRunner::Result version = cli.runBare({QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, QStringLiteral("kelmora-cli " KELMORA_VERSION "\n"));
}

TEST_F(CliCommandsTest, ImportOfABase64BodyListsSelectsRemovesAndClears) {
    const QByteArray body =
        (vlessLink + QStringLiteral("\r\n") + trojanLink + QStringLiteral("\r\n") + ssLink).toUtf8();
    const CliRunner::Result imported = cli.run({QStringLiteral("import"), QString::fromLatin1(body.toBase64())});
    ASSERT_EQ(imported.exitCode, 0) << imported.err.toStdString();
    EXPECT_EQ(imported.out, QStringLiteral("3\n"));

    // One line per configuration in store order, the record exactly as stored.
    const CliRunner::Result listed = cli.run({QStringLiteral("list"), QStringLiteral("configs")});
    ASSERT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    const QStringList lines = listed.outLines();
    ASSERT_EQ(lines.size(), 3);
    QStringList ids;
    {
        PreferencesStore store(cli.storePath());
        for (const QString& line : lines) {
            const Json entry = parseJson(line);
            ASSERT_EQ(line.toStdString(), entry.dump());
            const QString id = QString::fromStdString(entry.at("id").get<std::string>());
            EXPECT_EQ(entry.at("record").dump(), store.getString(ConfigsManager::entryPrefix + id)->toStdString());
            ids.append(id);
        }
        EXPECT_EQ(ids, ConfigsManager(store).decodeConfigList());
    }
    EXPECT_EQ(parseJson(lines[0]).at("record").at("remarks"), "Vless One");
    EXPECT_EQ(parseJson(lines[2]).at("record").at("remarks"), "SS One");
    EXPECT_EQ(storedSelection(), ids[2]) << "the last configuration imported is selected";

    EXPECT_EQ(cli.run({QStringLiteral("select"), ids[0]}).exitCode, 0);
    EXPECT_EQ(storedSelection(), ids[0]);
    const CliRunner::Result unknown = cli.run({QStringLiteral("select"), QStringLiteral("0123")});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_EQ(unknown.err, QStringLiteral("No configuration is stored under 0123\n"));
    EXPECT_EQ(storedSelection(), ids[0]);

    // Removing the selected configuration clears the selection.
    EXPECT_EQ(cli.run({QStringLiteral("remove"), ids[0]}).exitCode, 0);
    EXPECT_EQ(listedIds(QStringLiteral("configs")), (QStringList{ids[1], ids[2]}));
    EXPECT_EQ(storedSelection(), std::nullopt);
    EXPECT_EQ(cli.run({QStringLiteral("remove"), ids[0]}).exitCode, 1);

    EXPECT_EQ(cli.run({QStringLiteral("clear")}).exitCode, 0);
    EXPECT_TRUE(listedIds(QStringLiteral("configs")).isEmpty());
}

TEST_F(CliCommandsTest, ExportPrintsALinkThatReadsBackAsTheStoredConfiguration) {
    const QString links = QStringList{vlessLink, trojanLink, ssLink, vmessLink, realityLink}.join(QLatin1Char('\n'));
    ASSERT_EQ(cli.run({QStringLiteral("import"), links}).exitCode, 0);
    const CliRunner::Result listed = cli.run({QStringLiteral("list"), QStringLiteral("configs")});
    ASSERT_EQ(listed.outLines().size(), 5) << listed.err.toStdString();
    for (const QString& line : listed.outLines()) {
        const Json entry = parseJson(line);
        const CliRunner::Result exported =
            cli.run({QStringLiteral("export"), QString::fromStdString(entry.at("id").get<std::string>())});
        ASSERT_EQ(exported.exitCode, 0) << exported.err.toStdString();
        ASSERT_EQ(exported.outLines().size(), 1);
        const CliRunner::Result parsed = cli.run({QStringLiteral("parse"), exported.outLines()[0]});
        ASSERT_EQ(parsed.exitCode, 0) << parsed.err.toStdString();
        EXPECT_EQ(withoutTime(parseJson(parsed.out)), withoutTime(entry.at("record"))) << exported.out.toStdString();
    }
    const CliRunner::Result unknown = cli.run({QStringLiteral("export"), QStringLiteral("0123")});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_EQ(unknown.err, QStringLiteral("No configuration is stored under 0123\n"));
    EXPECT_TRUE(unknown.out.isEmpty());
}

TEST_F(CliCommandsTest, ImportFromStandardInputAndFromAFileLineByLine) {
    const CliRunner::Result piped =
        cli.run({QStringLiteral("import"), QStringLiteral("-")}, ("  " + vmessLink + "\n").toUtf8());
    ASSERT_EQ(piped.exitCode, 0) << piped.err.toStdString();
    EXPECT_EQ(piped.out, QStringLiteral("1\n"));

    // Two lines, one of them not a link: a partial import is reported, not failed.
    const QString file = QDir(cli.home()).filePath(QStringLiteral("links.txt"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write((trojanLink + QStringLiteral("\r\nnot a link\n")).toUtf8());
    out.close();
    const CliRunner::Result partial = cli.run({QStringLiteral("import"), QStringLiteral("--file"), file});
    EXPECT_EQ(partial.exitCode, 0) << partial.err.toStdString();
    EXPECT_EQ(partial.out, QStringLiteral("1\n"));
    EXPECT_EQ(partial.err, QStringLiteral("Не все строки импортированы успешно\n"));
    EXPECT_EQ(listedIds(QStringLiteral("configs")).size(), 2);

    const std::vector<std::pair<QStringList, QString>> failures{
        {{QStringLiteral("import"), QStringLiteral("   ")}, QStringLiteral("Пусто\n")},
        {{QStringLiteral("import"), QStringLiteral("not a link")}, QStringLiteral("Ошибка\n")},
        {{QStringLiteral("import"), QStringLiteral("--file"), QDir(cli.home()).filePath(QStringLiteral("missing.txt"))},
         QString()},
    };
    for (const auto& [arguments, message] : failures) {
        const CliRunner::Result result = cli.run(arguments);
        EXPECT_EQ(result.exitCode, 1) << arguments.join(QLatin1Char(' ')).toStdString();
        if (!message.isEmpty())
            EXPECT_EQ(result.err, message);
        else
            EXPECT_TRUE(result.err.startsWith(QStringLiteral("При импорте возникла ошибка: ")))
                << result.err.toStdString();
    }
    EXPECT_EQ(listedIds(QStringLiteral("configs")).size(), 2);
}

// A file import killed halfway leaves a store that opens, and in it a whole first part of the file:
// every listed configuration has its record, and no record is left outside the list.
// The listing follows the identifier list, also when it no longer runs in the order the records were
// written, and passes over a listed identifier without a record. An identifier listed twice is listed
// twice, and one that needs escaping comes out as a JSON text.
TEST_F(CliCommandsTest, ListingFollowsTheIdentifierList) {
    const QByteArray body = (vlessLink + QStringLiteral("\n") + trojanLink + QStringLiteral("\n") + ssLink).toUtf8();
    ASSERT_EQ(cli.run({QStringLiteral("import"), QString::fromLatin1(body.toBase64())}).exitCode, 0);
    const QStringList stored = listedIds(QStringLiteral("configs"));
    ASSERT_EQ(stored.size(), 3);
    const QString odd = QStringLiteral("odd \"id\"\\ Я");
    {
        PreferencesStore store(cli.storePath());
        store.setString(ConfigsManager::entryPrefix + odd, *store.getString(ConfigsManager::entryPrefix + stored[0]));
    }
    // A list in our own writer's plain form, and one that only the JSON reader takes.
    const QString missing = QStringLiteral("missing");
    for (const QStringList& reordered : {QStringList{stored[2], missing, stored[0], stored[1], stored[2]},
                                         QStringList{stored[2], missing, stored[0], odd, stored[1], stored[2]}}) {
        {
            PreferencesStore store(cli.storePath());
            ConfigsManager(store).encodeConfigList(reordered);
        }
        QStringList expected = reordered;
        expected.removeAll(missing);
        EXPECT_EQ(listedIds(QStringLiteral("configs")), expected);
    }
}

TEST_F(CliCommandsTest, FileImportKilledHalfwayLeavesWholeConfigurations) {
    constexpr int lines = 60000;
    const QString file = QDir(cli.home()).filePath(QStringLiteral("many.txt"));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        for (int i = 0; i < lines; ++i)
            out.write(QStringLiteral("trojan://secret-%1@example.net:8443#line%1\n").arg(i).toUtf8());
    }
    QProcess importing;
    importing.setProcessEnvironment(cli.environment());
    importing.start(CliRunner::program(),
                    cli.profileArguments({QStringLiteral("import"), QStringLiteral("--file"), file}));
    ASSERT_TRUE(importing.waitForStarted(10000));
    // The first batch is committed once the identifier list is in the file.
    const auto listStored = [this] {
        sqlite3* db = nullptr;
        bool found = false;
        if (sqlite3_open_v2(cli.storePath().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT 1 FROM kv WHERE key = 'configurations'", -1, &statement, nullptr) ==
                SQLITE_OK)
                found = sqlite3_step(statement) == SQLITE_ROW;
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
        return found;
    };
    while (importing.state() == QProcess::Running && !listStored())
        importing.waitForFinished(5);
    const bool killed = importing.state() == QProcess::Running;
    importing.kill();
    importing.waitForFinished(10000);

    PreferencesStore store(cli.storePath());
    ConfigsManager configs(store);
    const QStringList ids = configs.decodeConfigList();
    ASSERT_FALSE(ids.isEmpty());
    if (killed) {
        EXPECT_LT(ids.size(), lines);
    }
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const std::optional<Configuration> configuration = configs.decodeConfig(ids[i]);
        ASSERT_TRUE(configuration) << i;
        EXPECT_EQ(configuration->remarks, QStringLiteral("line%1").arg(i));
    }
    qsizetype records = 0;
    for (const QString& key : store.keys())
        records += key.startsWith(ConfigsManager::entryPrefix) ? 1 : 0;
    EXPECT_EQ(records, ids.size());
}

TEST_F(CliCommandsTest, SubscriptionImportUpdateAndListStayOnTheProfile) {
    LoopbackHttpServer server;
    QByteArray body = (vlessLink + QStringLiteral("\n") + trojanLink).toUtf8().toBase64();
    server.setHandler([&body](const LoopbackHttpServer::Request&) {
        LoopbackHttpServer::Response response;
        response.headers.append(qMakePair(QByteArray("profile-title"), QByteArray("Provider")));
        response.body = body;
        return response;
    });
    const CliRunner::Result imported = cli.run({QStringLiteral("import"), server.url(QStringLiteral("/sub"))});
    ASSERT_EQ(imported.exitCode, 0) << imported.err.toStdString();
    EXPECT_EQ(imported.out, QStringLiteral("1\n"));

    const CliRunner::Result subs = cli.run({QStringLiteral("list"), QStringLiteral("subs")});
    ASSERT_EQ(subs.outLines().size(), 1);
    const Json subscription = parseJson(subs.outLines()[0]);
    const std::string subscriptionId = subscription.at("id").get<std::string>();
    EXPECT_EQ(subscription.at("record").at("url"), server.url(QStringLiteral("/sub")).toStdString());
    EXPECT_EQ(subscription.at("record").at("remarks"), "Provider");
    // "configs" lists the subscription's configurations too.
    const CliRunner::Result configs = cli.run({QStringLiteral("list"), QStringLiteral("configs")});
    ASSERT_EQ(configs.outLines().size(), 2);
    for (const QString& line : configs.outLines())
        EXPECT_EQ(parseJson(line).at("record").at("subscriptionId"), subscriptionId);

    body = vlessLink.toUtf8().toBase64();
    const CliRunner::Result one = cli.run({QStringLiteral("update"), QString::fromStdString(subscriptionId)});
    EXPECT_EQ(one.exitCode, 0) << one.err.toStdString();
    EXPECT_EQ(one.out, QStringLiteral("1\n"));
    EXPECT_EQ(listedIds(QStringLiteral("configs")).size(), 1);
    EXPECT_EQ(cli.run({QStringLiteral("update")}).out, QStringLiteral("1\n"));
    EXPECT_EQ(cli.run({QStringLiteral("update"), QStringLiteral("0123")}).out, QStringLiteral("0\n"));
    EXPECT_GE(server.requests().size(), 3);

    // Removing the subscription takes its configurations along.
    EXPECT_EQ(cli.run({QStringLiteral("remove"), QString::fromStdString(subscriptionId)}).exitCode, 0);
    EXPECT_TRUE(listedIds(QStringLiteral("subs")).isEmpty());
    EXPECT_TRUE(listedIds(QStringLiteral("configs")).isEmpty());
    EXPECT_EQ(cli.run({QStringLiteral("update")}).out, QStringLiteral("-1\n"));

    // Everything went to the profile: nothing was written under the home folder.
    QStringList strayFiles;
    for (QDirIterator it(cli.home(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        strayFiles.append(it.next());
    EXPECT_TRUE(strayFiles.isEmpty()) << strayFiles.join(QLatin1Char(' ')).toStdString();
}

TEST_F(CliCommandsTest, ImportKeepsLineOrderAndSendsCredentialsOnlyToTheirOrigin) {
    LoopbackHttpServer elsewhere; // where the subscription's address redirects: another name and port
    elsewhere.serve({200, {}, (vlessLink + QStringLiteral("\n") + trojanLink).toUtf8()});
    LoopbackHttpServer origin;
    origin.setHandler([&elsewhere](const LoopbackHttpServer::Request& request) -> LoopbackHttpServer::Response {
        if (request.target == "/twice")
            return {200, {{"profile-title", "One"}, {"profile-title", "Two"}}, ssLink.toUtf8()};
        return {302, {{"Location", QStringLiteral("http://localhost:%1/sub").arg(elsewhere.port()).toUtf8()}}, {}};
    });
    const QString address =
        origin.url(QStringLiteral("/sub")).replace(QStringLiteral("://"), QStringLiteral("://user:secret@"));
    const QString named =
        QStringLiteral("vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.com:443?security=tls#DE | Frankfurt 100%");
    const CliRunner::Result result =
        cli.run({QStringLiteral("import"), QStringLiteral("-")}, (named + QStringLiteral("\n") + address).toUtf8());
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(result.out, QStringLiteral("2\n"));

    ASSERT_EQ(origin.requests().size(), 1);
    EXPECT_TRUE(origin.requests()[0].headers.contains("authorization"));
    ASSERT_EQ(elsewhere.requests().size(), 1);
    for (const char* name : {"authorization", "x-hwid", "x-device-os", "x-ver-os", "x-device-model", "x-app-version"})
        EXPECT_FALSE(elsewhere.requests()[0].headers.contains(name)) << name;

    // stored in the order of the lines: the subscription's servers after the link, its last one selected
    QStringList remarks;
    QStringList ids;
    for (const QString& line : cli.run({QStringLiteral("list"), QStringLiteral("configs")}).outLines()) {
        const Json listed = parseJson(line);
        ids.append(QString::fromStdString(listed.at("id").get<std::string>()));
        remarks.append(QString::fromStdString(listed.at("record").at("remarks").get<std::string>()));
    }
    EXPECT_EQ(remarks, (QStringList{QStringLiteral("DE | Frankfurt 100%"), QStringLiteral("Vless One"),
                                    QStringLiteral("Trojan One")}));
    EXPECT_EQ(storedSelection(), ids.value(2));

    // an answer that repeats a header it is read from brings nothing
    const CliRunner::Result twice = cli.run({QStringLiteral("import"), origin.url(QStringLiteral("/twice"))});
    EXPECT_EQ(twice.exitCode, 1);
    EXPECT_EQ(twice.err, QStringLiteral("Подписка \"127.0.0.1\": the answer repeats the header \"profile-title\"\n"
                                        "Ошибка\n"));
    EXPECT_EQ(listedIds(QStringLiteral("configs")).size(), 3);
}

TEST_F(CliCommandsTest, GenerateWritesTheDocumentOfTheSelectedConfiguration) {
    const CliRunner::Result none = cli.run({QStringLiteral("generate")});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.err, QStringLiteral("Кофигурация не выбрана\n"));

    ASSERT_EQ(cli.run({QStringLiteral("import"), vlessLink}).exitCode, 0);
    for (const auto& [name, value] : {std::pair{QStringLiteral("pref_vpn_dns"), QStringLiteral("1.1.1.1")},
                                      std::pair{QStringLiteral("pref_routing_mode"), QStringLiteral("direct")}})
        ASSERT_EQ(cli.run({QStringLiteral("settings"), QStringLiteral("set"), name, value}).exitCode, 0);
    {
        // Routing rules as the routing screen stores them: only the enabled one reaches the document.
        PreferencesStore store(cli.storePath());
        RulesetsManager rules(store);
        Ruleset google;
        google.remarks = QStringLiteral("Google");
        google.geosite = QStringLiteral("google");
        google.outbound = QStringLiteral("proxy");
        rules.encodeRuleset(QString(), google);
        Ruleset off = google;
        off.domain = QStringLiteral("example.com");
        off.enabled = false;
        rules.encodeRuleset(QString(), off);
        ASSERT_EQ(listedIds(QStringLiteral("rules")).size(), 2);
    }
    const CliRunner::Result generated = cli.run({QStringLiteral("generate")});
    ASSERT_EQ(generated.exitCode, 0) << generated.err.toStdString();
    const QString path = QDir(cli.workingDirectory()).filePath(QStringLiteral("connection.json"));
    EXPECT_EQ(generated.out, path + QLatin1Char('\n'));
    QFile document(path);
    ASSERT_TRUE(document.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(document.readAll());
    EXPECT_EQ(text, dataFile(QStringLiteral("generated.json"))
                        .trimmed()
                        .replace(QStringLiteral("@WORKDIR@"), cli.workingDirectory()));
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());

    const QString out = QDir(cli.home()).filePath(QStringLiteral("out.json"));
    const CliRunner::Result copied = cli.run({QStringLiteral("generate"), QStringLiteral("--out"), out});
    ASSERT_EQ(copied.exitCode, 0) << copied.err.toStdString();
    EXPECT_EQ(copied.out, out + QLatin1Char('\n'));
    QFile outFile(out);
    ASSERT_TRUE(outFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(outFile.readAll()), text);
}

TEST_F(CliCommandsTest, SettingsGetAndSetByKind) {
    const std::vector<std::pair<QString, QString>> defaults{
        {QStringLiteral("pref_vpn_dns"), QStringLiteral("\"8.8.8.8\"")},
        {QStringLiteral("pref_auto_update_subscription"), QStringLiteral("true")},
        {QStringLiteral("window_x"), QStringLiteral("null")}};
    for (const auto& [name, value] : defaults)
        EXPECT_EQ(cli.run({QStringLiteral("settings"), QStringLiteral("get"), name}).out, value + QLatin1Char('\n'));

    const std::vector<std::tuple<QString, QString, QString>> accepted{
        {QStringLiteral("pref_vpn_dns"), QStringLiteral("1.1.1.1"), QStringLiteral("\"1.1.1.1\"")},
        {QStringLiteral("pref_vpn_dns"), QStringLiteral("tls://1.1.1.1"), QStringLiteral("\"tls://1.1.1.1\"")},
        {QStringLiteral("pref_vpn_dns_through_vpn"), QStringLiteral("true"), QStringLiteral("true")},
        {QStringLiteral("pref_routing_mode"), QStringLiteral("direct"), QStringLiteral("\"direct\"")},
        {QStringLiteral("pref_auto_update_subscription"), QStringLiteral("false"), QStringLiteral("false")},
        {QStringLiteral("pref_auto_update_interval"), QStringLiteral("30"), QStringLiteral("\"30\"")},
        {QStringLiteral("window_width"), QStringLiteral("640"), QStringLiteral("640")},
    };
    for (const auto& [name, value, printed] : accepted) {
        const CliRunner::Result set = cli.run({QStringLiteral("settings"), QStringLiteral("set"), name, value});
        EXPECT_EQ(set.exitCode, 0) << name.toStdString() << ": " << set.err.toStdString();
        EXPECT_EQ(cli.run({QStringLiteral("settings"), QStringLiteral("get"), name}).out, printed + QLatin1Char('\n'));
    }

    const std::vector<std::pair<QString, QString>> refused{
        {QStringLiteral("pref_routing_mode"), QStringLiteral("sideways")},
        {QStringLiteral("pref_vpn_dns"), QStringLiteral("quic://1.1.1.1")},
        {QStringLiteral("pref_auto_update_subscription"), QStringLiteral("yes")},
        {QStringLiteral("pref_auto_update_interval"), QStringLiteral("10")},
        {QStringLiteral("window_width"), QStringLiteral("wide")},
        {QStringLiteral("no_such_setting"), QStringLiteral("1")},
    };
    for (const auto& [name, value] : refused) {
        const CliRunner::Result set = cli.run({QStringLiteral("settings"), QStringLiteral("set"), name, value});
        EXPECT_EQ(set.exitCode, 1) << name.toStdString();
        EXPECT_EQ(set.err.count(QLatin1Char('\n')), 1) << set.err.toStdString();
    }
    EXPECT_EQ(cli.run({QStringLiteral("settings"), QStringLiteral("get"), QStringLiteral("pref_routing_mode")}).out,
              QStringLiteral("\"direct\"\n"));
    EXPECT_EQ(cli.run({QStringLiteral("settings"), QStringLiteral("get"), QStringLiteral("no_such_setting")}).exitCode,
              1);
}

TEST_F(CliCommandsTest, WhileTheWindowProgramRunsChangesAreRefusedAndReadsWork) {
    ASSERT_EQ(cli.run({QStringLiteral("import"), vlessLink}).exitCode, 0);
    const QString storeBefore = cli.run({QStringLiteral("list"), QStringLiteral("configs")}).out;

    // The window program's claim of the profile's endpoint, as it makes it at start-up.
    SingleInstanceChannel window(cli.endpoint());
    ASSERT_TRUE(window.init({}));
    QSignalSpy handedOver(&window, &SingleInstanceChannel::deepLinkReceived);

    const std::vector<QStringList> changes{
        {QStringLiteral("import"), trojanLink},
        {QStringLiteral("select"), QStringLiteral("0123")},
        {QStringLiteral("remove"), QStringLiteral("0123")},
        {QStringLiteral("clear")},
        {QStringLiteral("update")},
        {QStringLiteral("settings"), QStringLiteral("set"), QStringLiteral("pref_vpn_dns"), QStringLiteral("1.1.1.1")},
    };
    for (const QStringList& arguments : changes) {
        const CliRunner::Result result = cli.run(arguments);
        EXPECT_EQ(result.exitCode, 1) << arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(result.err, QStringLiteral("Kelmora is running on this profile and owns its store: quit it first, or "
                                             "make the change there\n"));
    }
    EXPECT_EQ(cli.run({QStringLiteral("list"), QStringLiteral("configs")}).out, storeBefore);
    EXPECT_EQ(cli.run({QStringLiteral("settings"), QStringLiteral("get"), QStringLiteral("pref_vpn_dns")}).out,
              QStringLiteral("\"8.8.8.8\"\n"));
    EXPECT_EQ(cli.run({QStringLiteral("generate")}).exitCode, 0);
    processEvents();
    EXPECT_EQ(handedOver.count(), 0) << "the probe hands nothing over";
}

} // namespace

namespace {

TEST(CliWithoutProfile, UsesTheWindowProgramsOwnStoreAndEndpoint) {
    // The runner's HOME and XDG folders stand in for the user's own.
    CliRunner cli;
    const CliRunner::Result imported = cli.runBare({QStringLiteral("import"), trojanLink});
    ASSERT_EQ(imported.exitCode, 0) << imported.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(QDir(cli.home()).filePath(QStringLiteral("data/Kelmora/preferences.sqlite"))));
    EXPECT_FALSE(QFileInfo::exists(cli.storePath()));

    SingleInstanceChannel window(QDir(cli.home()).filePath(QStringLiteral("runtime/kelmora-instance.sock")));
    ASSERT_TRUE(window.init({}));
    EXPECT_EQ(cli.runBare({QStringLiteral("clear")}).exitCode, 1);
    EXPECT_EQ(cli.runBare({QStringLiteral("list"), QStringLiteral("configs")}).outLines().size(), 1);
    // Another profile is not the window program's.
    EXPECT_EQ(cli.run({QStringLiteral("clear")}).exitCode, 0);
}

} // namespace
