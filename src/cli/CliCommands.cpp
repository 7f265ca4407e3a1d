#include "CliCommands.h"

#include "ConsoleText.h"

#include "constants/AppConfig.h"
#include "services/SingleInstanceChannel.h"
#include "singbox/LatencyTester.h"
#include "singbox/SingboxService.h"
#include "singbox/ConnectionControl.h"
#include "singbox/VpnConfigService.h"
#include "singbox/models/dns/SingBoxDnsServer.h"
#include "singbox/models/inbound/MixedInbound.h"
#include "singbox/models/shared/ShareLinkWriter.h"
#include "singbox/models/shared/StrictDecoding.h"
#include "storage/ConfigsManager.h"
#include "storage/PreferencesStore.h"
#include "storage/RecordIndex.h"
#include "storage/RulesetsDirectManager.h"
#include "storage/RulesetsForAppsManager.h"
#include "storage/RulesetsManager.h"
#include "storage/SettingsManager.h"
#include "storage/SubscriptionsManager.h"
#include "subscription/ImportService.h"
#include "utils/Errors.h"
#include "utils/FileUtil.h"
#include "utils/TerminationSignals.h"
#include "utils/Utils.h"

#include "CrashRecovery.h"
#include "SystemSettings.h"

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QTcpSocket>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

// The program's services wired on one profile's store and working folder.
struct CliServices {
    CliServices(const CliProfile& profile, bool storeWritable)
        : store(openStore(profile.storePath)),
          // While the window program owns the store it has applied the administrator rule already:
          // loading the settings must not write.
          settings(
              store, storeWritable ? SettingsManager::AdminCheck(&Utils::isAdmin) : [] { return true; }),
          configs(store), subscriptions(store, configs), rulesets(store), appRulesets(store), direct(store),
          importer(store, configs, subscriptions, settings, ImportService::webFetcher()),
          core(SingboxService::defaultAssetsDirectory(), profile.workingDirectory),
          generator(settings, core.workingDirectory(), rulesets, direct, appRulesets),
          vpn(configs, generator, core, settings, ConnectionControl::systemProxy()) {
        settings.initSettings();
        configs.initConfigurations();
    }

    // The process-wide store is the profile's, so that code reaching it through shared() (the device
    // identifier of subscription requests) stays on the same profile.
    static PreferencesStore& openStore(const QString& path) {
        PreferencesStore::setDefaultPath(path);
        return PreferencesStore::shared();
    }

    PreferencesStore& store;
    SettingsManager settings;
    ConfigsManager configs;
    SubscriptionsManager subscriptions;
    RulesetsManager rulesets;
    RulesetsForAppsManager appRulesets;
    RulesetsDirectManager direct;
    ImportService importer;
    SingboxService core;
    VpnConfigService generator;
    ConnectionControl vpn; // started and stopped directly: no question, no notices
};

namespace {

// A failure of the command: its text is the one line printed on standard error.
class CliFailure : public KelmoraError {
public:
    using KelmoraError::KelmoraError;
};

const QString windowOwnsStore =
    QStringLiteral("Kelmora is running on this profile and owns its store: quit it first, or make the change there");
const QString windowIsConnected =
    QStringLiteral("Kelmora is running on this profile and is connected: disconnect it first");

// UTF-8 to pipes and files; a Windows console gets the text through WriteConsoleW. A reader that has gone (the
// write fails with EPIPE, SIGPIPE being ignored) ends the printing only.
void writeOut(std::FILE* stream, const QByteArray& bytes) {
    std::fflush(stream);
    platform::writeText(fileno(stream), bytes.toStdString());
}
void printTo(std::FILE* stream, const QString& text) {
    writeOut(stream, text.toUtf8() + '\n');
}
void printOut(const QString& text) {
    printTo(stdout, text);
}
void printJson(const Json& value) {
    printOut(QString::fromStdString(value.dump()));
}

QMutex messageMutex;
QString lastLine;

void keepMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
    const QMutexLocker lock(&messageMutex);
    lastLine = message;
}

// The application settings a script may read and change, with their kinds and allowed values.
struct CliSetting {
    enum class Kind { Text, Boolean, Integer };
    Kind kind;
    std::optional<PrefValue> defaultValue;
    QStringList choices;
};

template <typename T> std::pair<QString, CliSetting> spec(const PreferenceItem<T>& item, QStringList choices = {}) {
    constexpr auto kind = std::is_same_v<T, bool> ? CliSetting::Kind::Boolean : CliSetting::Kind::Text;
    return {item.key, CliSetting{kind, PrefValue(item.defaultValue), std::move(choices)}};
}

const QHash<QString, CliSetting>& knownSettings() {
    static const QHash<QString, CliSetting> settings{
        spec(AppConfig::prefVpnMode, {QStringLiteral("proxy"), QStringLiteral("tunnel")}),
        spec(AppConfig::prefVpnDns),
        spec(AppConfig::prefVpnDnsThroughVpn),
        spec(AppConfig::prefRoutingMode, {QStringLiteral("proxy"), QStringLiteral("direct"), QStringLiteral("block")}),
        spec(AppConfig::prefRoutingDomainStrategy,
             {QStringLiteral("AsIs"), QStringLiteral("IPIfNonMatch"), QStringLiteral("IPOnDemand")}),
        spec(AppConfig::prefVpnKillSwitch),
        spec(AppConfig::prefVpnBypassApps),
        spec(AppConfig::prefAppSavePosition),
        spec(AppConfig::prefAutoUpdateSubscription),
        spec(AppConfig::prefAutoUpdateInterval),
        spec(AppConfig::prefGeositeUrl),
        spec(AppConfig::prefGeoipUrl),
        spec(AppConfig::prefProviderInfoUrl),
        spec(AppConfig::prefLatencyTestUrl),
        {QStringLiteral("window_x"), CliSetting{CliSetting::Kind::Integer, std::nullopt, {}}},
        {QStringLiteral("window_y"), CliSetting{CliSetting::Kind::Integer, std::nullopt, {}}},
        {QStringLiteral("window_width"), CliSetting{CliSetting::Kind::Integer, std::nullopt, {}}},
        {QStringLiteral("window_height"), CliSetting{CliSetting::Kind::Integer, std::nullopt, {}}},
    };
    return settings;
}

const CliSetting& settingSpec(const QString& name) {
    const auto found = knownSettings().constFind(name);
    if (found == knownSettings().cend())
        throw CliFailure(QStringLiteral("Unknown setting: ") + name);
    return *found;
}

Json toJson(const PrefValue& value) {
    if (const auto* text = std::get_if<QString>(&value))
        return text->toStdString();
    if (const auto* number = std::get_if<qint64>(&value))
        return *number;
    return std::get<bool>(value);
}

// The value typed on the command line as the setting's kind; the screens' own limits apply.
PrefValue settingValue(const QString& name, const CliSetting& setting, const QString& text) {
    const QString invalid = QStringLiteral("Invalid value for %1: %2").arg(name, text);
    switch (setting.kind) {
    case CliSetting::Kind::Boolean:
        if (text == QStringLiteral("true") || text == QStringLiteral("false"))
            return PrefValue(text == QStringLiteral("true"));
        throw CliFailure(invalid);
    case CliSetting::Kind::Integer: {
        bool ok = false;
        const qint64 number = text.toLongLong(&ok);
        if (!ok)
            throw CliFailure(invalid);
        return PrefValue(number);
    }
    case CliSetting::Kind::Text:
        break;
    }
    if (!setting.choices.isEmpty() && !setting.choices.contains(text))
        throw CliFailure(invalid);
    if (name == AppConfig::prefVpnMode.key && text == QStringLiteral("tunnel") && !Utils::isAdmin())
        throw CliFailure(QStringLiteral("Для выбора режима \"Туннель\" необходимо перезапустить приложение с правами "
                                        "администратора"));
    if (name == AppConfig::prefVpnDns.key) {
        if (const QString problem = SingBoxDnsServer::addressProblem(text); !problem.isEmpty())
            throw CliFailure(problem);
    }
    if (name == AppConfig::prefAutoUpdateInterval.key) {
        bool ok = false;
        if (text.toLongLong(&ok) < 15 || !ok)
            throw CliFailure(invalid);
    }
    return PrefValue(text);
}

// Lines of a text file as the file import reads them: a line ends at "\n", "\r\n" or "\r".
QStringList fileLines(const QString& path) {
    const std::optional<QString> text = StrictDecoding::utf8(FileUtil::readFile(path));
    if (!text)
        throw KelmoraError(QStringLiteral("%1 is not UTF-8 text").arg(path));
    return Utils::textLines(*text);
}

QString readStandardInput() {
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly))
        throw KelmoraError(QStringLiteral("Cannot read standard input"));
    return QString::fromUtf8(input.readAll());
}

// Something accepts connections on the loopback port: the proxy port of a connection that is up.
bool portAccepts(qint64 port) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    const bool open = socket.waitForConnected(1000);
    socket.abort();
    return open;
}

// Prints every listed configuration as `{"id":…,"record":…}` in list order. A record is stored as the
// compact JSON this prints, so it goes out as stored: read in one pass over the file, never parsed or
// written again. Rows come in the order they were first written, which is the list's unless the list
// was reordered: a row is first matched against the next identifier of the list, with no conversion
// and no lookup. A row out of turn waits in memory for its turn; what is left at the end (an
// identifier listed twice, or one that came after a listed identifier without an entry) is read on its
// own.
void listConfigs(CliServices& app) {
    // The list as our own writer stores it is read as views into its UTF-8: converting it, or a hundred
    // thousand copies of the identifiers, would cost more than the pass over the records.
    const QByteArray listText = app.store.textUtf8(ConfigsManager::listKey).value_or(QByteArray());
    QByteArrayList parsed; // anything else goes through the index, which reads it or says what is wrong
    std::optional<std::vector<QByteArrayView>> plain = RecordIndex::plainIds(QByteArrayView(listText));
    if (!plain) {
        for (const QString& id : app.configs.decodeConfigList())
            parsed.append(id.toUtf8());
        plain.emplace(parsed.begin(), parsed.end());
    }
    const std::vector<QByteArrayView>& ids = *plain;
    const auto idCount = qsizetype(ids.size());
    QByteArray out;
    out.reserve(2 << 20);
    const auto print = [&](QByteArrayView id, QByteArrayView record) {
        if (!record.startsWith('{') || !record.endsWith('}'))
            throw FormatError(
                QStringLiteral("The stored configuration %1 is not a JSON object").arg(QString::fromUtf8(id)));
        out += "{\"id\":";
        const bool plain = std::none_of(
            id.begin(), id.end(), [](char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; });
        if (plain)
            out.append('"').append(id).append('"');
        else
            out += Json(id.toByteArray().toStdString()).dump().c_str();
        out += ",\"record\":";
        out += record;
        out += "}\n";
        if (out.size() > (1 << 20)) {
            writeOut(stdout, out);
            out.truncate(0); // keeps its room
        }
    };
    qsizetype next = 0;
    QHash<QByteArrayView, qsizetype> position;      // an identifier's first place, once a row came out of turn
    std::vector<std::optional<QByteArray>> waiting; // by place, likewise
    const auto printWaiting = [&] {
        while (next < idCount && !waiting.empty()) {
            std::optional<QByteArray>& record = waiting[static_cast<size_t>(position.value(ids[size_t(next)]))];
            if (!record)
                return;
            print(ids[size_t(next++)], *record);
            record.reset();
        }
    };
    app.store.forEachRecord([&](QByteArrayView key, QByteArrayView value) {
        if (next < idCount && key == ids[size_t(next)]) {
            print(key, value);
            ++next;
            printWaiting();
            return;
        }
        if (waiting.empty()) {
            position.reserve(idCount);
            for (qsizetype i = idCount - 1; i >= 0; --i)
                position.insert(ids[size_t(i)], i);
            waiting.resize(static_cast<size_t>(idCount));
        }
        const qsizetype at = position.value(key, -1);
        if (at >= next) // else not listed
            waiting[static_cast<size_t>(at)] = value.toByteArray();
    });
    for (; next < idCount; ++next) {
        const QByteArrayView id = ids[size_t(next)];
        std::optional<QByteArray> record;
        if (!waiting.empty())
            record = std::exchange(waiting[static_cast<size_t>(position.value(id))], std::nullopt);
        if (!record) { // listed twice, or its turn came after a listed identifier without an entry
            if (const std::optional<QString> stored =
                    app.store.getString(ConfigsManager::entryPrefix + QString::fromUtf8(id)))
                record = stored->toUtf8();
        }
        if (record)
            print(id, *record);
    }
    writeOut(stdout, out);
}

} // namespace

CliCommands::CliCommands(CliProfile profile) : m_profile(std::move(profile)) {}

CliCommands::~CliCommands() = default;

void CliCommands::installMessageHandler() {
    qInstallMessageHandler(&keepMessage);
}

QString CliCommands::lastMessage() {
    const QMutexLocker lock(&messageMutex);
    return lastLine;
}

bool CliCommands::windowProgramRuns() const {
    return SingleInstanceChannel::isRunning(m_profile.instanceEndpoint);
}

CliServices& CliCommands::services() {
    if (!m_services)
        m_services = std::make_unique<CliServices>(m_profile, !m_windowProgramRuns);
    return *m_services;
}

int CliCommands::execute(const CliArguments& arguments) {
    const QString& command = arguments.command;
    const QStringList& operands = arguments.operands;
    try {
        static const QStringList changing{QStringLiteral("import"), QStringLiteral("select"), QStringLiteral("remove"),
                                          QStringLiteral("clear"), QStringLiteral("update")};
        const bool changes = changing.contains(command) ||
                             (command == QStringLiteral("settings") && operands[0] == QStringLiteral("set"));
        if (command != QStringLiteral("parse")) {
            m_windowProgramRuns = windowProgramRuns();
            if (changes && m_windowProgramRuns)
                throw CliFailure(windowOwnsStore);
        }

        if (command == QStringLiteral("parse"))
            parse(operands[0]);
        else if (command == QStringLiteral("import"))
            return import(operands);
        else if (command == QStringLiteral("list"))
            list(operands[0]);
        else if (command == QStringLiteral("select"))
            select(operands[0]);
        else if (command == QStringLiteral("remove"))
            remove(operands[0]);
        else if (command == QStringLiteral("export"))
            exportLink(operands[0]);
        else if (command == QStringLiteral("clear"))
            clear();
        else if (command == QStringLiteral("update"))
            update(operands);
        else if (command == QStringLiteral("generate"))
            generate(operands);
        else if (command == QStringLiteral("run"))
            run(!operands.isEmpty());
        else if (command == QStringLiteral("disconnect"))
            disconnect();
        else if (command == QStringLiteral("test"))
            test(operands);
        else if (operands[0] == QStringLiteral("get"))
            settingsGet(operands[1]);
        else
            settingsSet(operands[1], operands[2]);
        return 0;
    } catch (const std::exception&) {
        printTo(stderr, errorText(std::current_exception()));
        return 1;
    }
}

void CliCommands::parse(const QString& link) {
    const std::optional<Configuration> configuration = ImportService::createConfigFromUrl(link.trimmed());
    if (!configuration)
        throw CliFailure(QStringLiteral("Not a share link: vless://, vmess://, trojan:// or ss:// expected"));
    printJson(configuration->toJson());
}

namespace {

// Runs an import or update; a store that cannot take the result ends the command with its reason, and
// why a subscription brought nothing goes to standard error.
// The operation's result or what it raised: an exception escaping the task itself would leave waitFor's
// event loop running for good.
template <typename Result> struct Caught {
    std::optional<Result> result;
    std::exception_ptr error;
};

template <typename Result> QCoro::Task<Caught<Result>> caught(QCoro::Task<Result> operation) {
    try {
        co_return Caught<Result>{co_await std::move(operation), nullptr};
    } catch (...) {
        co_return Caught<Result>{std::nullopt, std::current_exception()};
    }
}

template <typename Result> Result imported(CliServices& app, QCoro::Task<Result> operation) {
    const auto reportFailures = [&app] {
        for (const QString& failure : app.importer.failures())
            printTo(stderr, failure);
    };
    try {
        Caught<Result> outcome = QCoro::waitFor(caught(std::move(operation)));
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        reportFailures();
        return *outcome.result;
    } catch (const StoreError& error) {
        reportFailures();
        throw CliFailure(QStringLiteral("Ошибка: ") + error.message());
    }
}

} // namespace

int CliCommands::import(const QStringList& operands) {
    CliServices& app = services();
    if (operands.size() == 2) {
        // The file entry: every line is imported on its own.
        QStringList lines;
        try {
            lines = fileLines(operands[1]);
        } catch (const std::exception&) {
            throw CliFailure(QStringLiteral("При импорте возникла ошибка: ") + errorText(std::current_exception()));
        }
        const int count = imported(app, app.importer.importLines(lines));
        printOut(QString::number(count));
        if (count == 0)
            throw CliFailure(QStringLiteral("Ошибка"));
        if (count != lines.size())
            printTo(stderr, QStringLiteral("Не все строки импортированы успешно"));
        return 0;
    }
    const bool fromInput = operands.isEmpty() || operands[0] == QStringLiteral("-");
    const QString text = (fromInput ? readStandardInput() : operands[0]).trimmed();
    if (text.isEmpty())
        throw CliFailure(QStringLiteral("Пусто"));
    const int count = imported(app, app.importer.import(text, QString()));
    printOut(QString::number(count));
    if (count < 1)
        throw CliFailure(QStringLiteral("Ошибка"));
    return 0;
}

void CliCommands::list(const QString& kind) {
    CliServices& app = services();
    const auto print = [](const QString& id, const Json& record) {
        Json line = Json::object();
        line["id"] = id.toStdString();
        line["record"] = record;
        printJson(line);
    };
    if (kind == QStringLiteral("configs")) {
        listConfigs(app);
    } else if (kind == QStringLiteral("subs")) {
        for (const QString& id : app.subscriptions.decodeSubList()) {
            if (const std::optional<Subscription> subscription = app.subscriptions.decodeSubscription(id))
                print(id, subscription->toJson());
        }
    } else if (kind == QStringLiteral("rules")) {
        for (const auto& [id, rule] : app.rulesets.decodeRulesets())
            print(id, rule.toJson());
    } else {
        for (const auto& [id, rule] : app.appRulesets.decodeRulesets())
            print(id, rule.toJson());
    }
}

void CliCommands::select(const QString& id) {
    CliServices& app = services();
    if (!app.configs.decodeConfig(id))
        throw CliFailure(QStringLiteral("No configuration is stored under %1").arg(id));
    app.configs.setSelectedConfig(id);
}

void CliCommands::exportLink(const QString& id) {
    const std::optional<Configuration> configuration = services().configs.decodeConfig(id);
    if (!configuration)
        throw CliFailure(QStringLiteral("No configuration is stored under %1").arg(id));
    printOut(ShareLinkWriter::link(*configuration));
}

void CliCommands::remove(const QString& id) {
    CliServices& app = services();
    if (app.configs.decodeConfig(id))
        app.configs.removeConfig(id);
    else if (app.subscriptions.decodeSubscription(id))
        app.subscriptions.removeSubscription(id);
    else if (app.rulesets.decodeRuleset(id))
        app.rulesets.removeRuleset(id);
    else if (app.appRulesets.decodeRuleset(id))
        app.appRulesets.removeRuleset(id);
    else
        throw CliFailure(QStringLiteral("Nothing is stored under %1").arg(id));
}

void CliCommands::clear() {
    // As the connection screen's "Очистить данные": subscriptions first, then every configuration;
    // settings and routing rules stay.
    CliServices& app = services();
    app.subscriptions.removeSubscriptions();
    app.configs.removeConfigs();
}

void CliCommands::update(const QStringList& operands) {
    CliServices& app = services();
    const int result = operands.isEmpty() ? imported(app, app.importer.updateSubs(true))
                                          : imported(app, app.importer.updateSub(operands[0], true));
    printOut(QString::number(result));
}

void CliCommands::generate(const QStringList& operands) {
    CliServices& app = services();
    const std::optional<Configuration> configuration = app.configs.getSelectedConfiguration();
    if (!configuration)
        throw ArgumentError(QStringLiteral("Кофигурация не выбрана"));
    QString path = app.generator.updateConfig(*configuration);
    if (operands.size() == 2) {
        const QString out = QFileInfo(operands[1]).absoluteFilePath();
        FileUtil::writePrivateFile(out, FileUtil::readFile(path));
        path = out;
    }
    printOut(path);
}

void CliCommands::run(bool withStats) {
    if (m_windowProgramRuns && portAccepts(MixedInbound{}.listenPort))
        throw CliFailure(windowIsConnected);
    CliServices& app = services();
    // A system proxy that a run which did not end in order left on our inbound is put back first.
    const std::string workingDir = app.core.workingDirectory().toUtf8().toStdString();
    const std::string repaired = platform::recoverSystemProxy(workingDir);
    if (!repaired.empty())
        printTo(stderr, QString::fromStdString(repaired));
    if (app.vpn.blockLeftBehind())
        printTo(stderr, QStringLiteral("Трафик без VPN заблокирован: прошлое подключение прервалось"));
    // A crash from here on hands the same repair to a helper process.
    platform::armCrashRecovery(workingDir);
    // From here on an interruption waits until the core has started, then stops it.
    TerminationSignals interruptions;
    app.core.initLibrary();
    if (!app.core.isLoaded())
        throw CliFailure(lastMessage());
    try {
        app.vpn.startVpn();
    } catch (const std::exception&) {
        throw CliFailure(QStringLiteral("Ошибка при подключении VPN: ") + errorText(std::current_exception()));
    }
    if (!interruptions.caught()) {
        QEventLoop loop;
        QObject::connect(&interruptions, &TerminationSignals::received, &loop, &QEventLoop::quit);
        if (withStats)
            QObject::connect(&app.core, &SingboxService::trafficChanged, &loop, [&core = app.core] {
                printJson({{"uplinkSpeed", core.uplinkSpeed()},
                           {"downlinkSpeed", core.downlinkSpeed()},
                           {"uplinkTotal", core.uplinkTotal()},
                           {"downlinkTotal", core.downlinkTotal()}});
            });
        loop.exec();
    }
    app.vpn.stopVpn();
    if (app.vpn.isConnected())
        throw CliFailure(lastMessage());
}

void CliCommands::disconnect() {
    CliServices& app = services();
    try {
        const QString line = app.vpn.releaseLeftBehindBlock();
        if (!line.isEmpty())
            printOut(line);
    } catch (const CoreError& error) {
        throw CliFailure(error.message());
    }
}

namespace {

// File descriptor calls under their names on either system.
namespace descriptor {
#ifdef Q_OS_WIN
int duplicate(int fd) {
    return _dup(fd);
}
int duplicateTo(int fd, int target) {
    return _dup2(fd, target);
}
long long writeSome(int fd, const char* data, unsigned size) {
    return _write(fd, data, size);
}
void closeIt(int fd) {
    _close(fd);
}
#else
int duplicate(int fd) {
    return ::dup(fd);
}
int duplicateTo(int fd, int target) {
    return ::dup2(fd, target);
}
long long writeSome(int fd, const char* data, unsigned size) {
    return ::write(fd, data, size);
}
void closeIt(int fd) {
    ::close(fd);
}
#endif
} // namespace descriptor

// While it lives, what is written to standard output goes to standard error instead, except through
// print(): the core logs to standard output, and the results must stand there alone.
class ResultsOnlyOutput {
public:
    ResultsOnlyOutput() {
        std::fflush(stdout);
        m_results = descriptor::duplicate(1);
        if (m_results >= 0)
            descriptor::duplicateTo(2, 1);
    }
    ~ResultsOnlyOutput() {
        std::fflush(stdout);
        if (m_results >= 0) {
            descriptor::duplicateTo(m_results, 1);
            descriptor::closeIt(m_results);
        }
    }
    ResultsOnlyOutput(const ResultsOnlyOutput&) = delete;
    ResultsOnlyOutput& operator=(const ResultsOnlyOutput&) = delete;

    void print(const QString& line) const {
        if (m_results < 0)
            return printOut(line);
        const QByteArray bytes = line.toUtf8() + '\n';
        for (qsizetype done = 0; done < bytes.size();) {
            const long long count =
                descriptor::writeSome(m_results, bytes.constData() + done, static_cast<unsigned>(bytes.size() - done));
            if (count <= 0)
                return;
            done += count;
        }
    }

private:
    int m_results = -1;
};

} // namespace

void CliCommands::test(const QStringList& ids) {
    CliServices& app = services();
    const QStringList chosen = ids.isEmpty() ? app.configs.decodeConfigList() : ids;
    LatencyTester tester(app.core, app.configs, app.settings);
    const ResultsOnlyOutput output;
    tester.testNow(chosen, [&output](const LatencyTester::Outcome& outcome) {
        output.print(outcome.id + QLatin1Char('\t') +
                     (outcome.error.isEmpty() ? QString::number(outcome.delayMs) : outcome.error));
    });
}

void CliCommands::settingsGet(const QString& name) {
    const CliSetting& setting = settingSpec(name);
    const std::optional<PrefValue> value = services().settings.notifier()[name];
    if (value)
        printJson(toJson(*value));
    else
        printJson(setting.defaultValue ? toJson(*setting.defaultValue) : Json());
}

void CliCommands::settingsSet(const QString& name, const QString& value) {
    const CliSetting& setting = settingSpec(name);
    services().settings.setValue(name, settingValue(name, setting, value));
}
