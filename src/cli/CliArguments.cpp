#include "CliArguments.h"

#include <QHash>
#include <QSet>
#include <limits>

QString CliArguments::usage() {
    return QStringLiteral(
        "usage: kelmora-cli [--profile DIR] COMMAND ...\n"
        "  parse LINK               print the configuration a share link gives, as its stored JSON (nothing stored)\n"
        "  import [TEXT | - | --file FILE]\n"
        "                           run the import pipeline on the text, standard input or each line of a file;\n"
        "                           print the number of lines imported\n"
        "  list configs|subs|rules|app-rules\n"
        "                           one JSON object per line, in store order: {\"id\": ..., \"record\": <stored "
        "JSON>}\n"
        "  select ID | remove ID | clear\n"
        "  export ID                print the share link of a stored configuration\n"
        "  update [ID]              update one or all subscriptions (forced); print the result code\n"
        "  generate [--out FILE]    write the core document for the selected configuration; print its path\n"
        "  run [--stats]            generate, load the core library, start it, stay in the foreground until\n"
        "                           interrupted (SIGINT/SIGTERM), then stop it cleanly; with --stats print the\n"
        "                           speeds (bytes/s) and totals (bytes) of the connection once a second, one JSON\n"
        "                           object per line\n"
        "  disconnect               take away the traffic block (\"Блокировать трафик без VPN\") that a run which\n"
        "                           did not end in order left behind; print what was done\n"
        "  test [ID...]             test the delay through the given configurations (all when none is given);\n"
        "                           print \"ID<TAB>MS\", or \"ID<TAB>timeout\" / \"ID<TAB>error\", as each ends\n"
        "  settings get NAME | settings set NAME VALUE\n"
        "  help                     print this text\n"
        "  version                  print the program's version\n"
        "\n"
        "  --profile DIR            keep the store and the working folder in DIR instead of the user's own\n");
}

namespace {

// Whether the operands fit the command; the reason otherwise.
QString checkOperands(const QString& command, const QStringList& operands) {
    const auto count = operands.size();
    static const QHash<QString, std::pair<qsizetype, qsizetype>> arity{
        {QStringLiteral("parse"), {1, 1}},
        {QStringLiteral("import"), {0, 2}},
        {QStringLiteral("list"), {1, 1}},
        {QStringLiteral("select"), {1, 1}},
        {QStringLiteral("remove"), {1, 1}},
        {QStringLiteral("clear"), {0, 0}},
        {QStringLiteral("update"), {0, 1}},
        {QStringLiteral("generate"), {0, 2}},
        {QStringLiteral("run"), {0, 1}},
        {QStringLiteral("settings"), {2, 3}},
        {QStringLiteral("help"), {0, 0}},
        {QStringLiteral("export"), {1, 1}},
        {QStringLiteral("version"), {0, 0}},
        {QStringLiteral("disconnect"), {0, 0}},
        {QStringLiteral("test"), {0, std::numeric_limits<qsizetype>::max()}}};
    const auto range = arity.constFind(command);
    if (range == arity.cend())
        return QStringLiteral("unknown command: ") + command;
    if (count < range->first || count > range->second)
        return QStringLiteral("wrong number of arguments for ") + command;

    if (command == QStringLiteral("import") && count == 2 && operands[0] != QStringLiteral("--file"))
        return QStringLiteral("import takes one text, \"-\" or --file FILE");
    if (command == QStringLiteral("import") && count == 1 && operands[0] == QStringLiteral("--file"))
        return QStringLiteral("--file needs a file name");
    if (command == QStringLiteral("list")) {
        static const QSet<QString> kinds{QStringLiteral("configs"), QStringLiteral("subs"), QStringLiteral("rules"),
                                         QStringLiteral("app-rules")};
        if (!kinds.contains(operands[0]))
            return QStringLiteral("list takes configs, subs, rules or app-rules");
    }
    if (command == QStringLiteral("generate") && (count == 1 || (count == 2 && operands[0] != QStringLiteral("--out"))))
        return QStringLiteral("generate takes only --out FILE");
    if (command == QStringLiteral("run") && count == 1 && operands[0] != QStringLiteral("--stats"))
        return QStringLiteral("run takes only --stats");
    if (command == QStringLiteral("settings")) {
        const bool get = operands[0] == QStringLiteral("get") && count == 2;
        const bool set = operands[0] == QStringLiteral("set") && count == 3;
        if (!get && !set)
            return QStringLiteral("settings takes get NAME or set NAME VALUE");
    }
    return {};
}

} // namespace

std::optional<CliArguments> CliArguments::parse(const QStringList& arguments, QString* error) {
    CliArguments result;
    qsizetype next = 0;
    if (next < arguments.size() && arguments[next] == QStringLiteral("--profile")) {
        if (next + 1 >= arguments.size() || arguments[next + 1].isEmpty()) {
            *error = QStringLiteral("--profile needs a folder");
            return std::nullopt;
        }
        result.profile = arguments[next + 1];
        next += 2;
    }
    if (next >= arguments.size()) {
        *error = QStringLiteral("no command given");
        return std::nullopt;
    }
    result.command = arguments[next];
    if (result.command == QStringLiteral("--help") || result.command == QStringLiteral("-h"))
        result.command = QStringLiteral("help");
    if (result.command == QStringLiteral("--version") || result.command == QStringLiteral("-V"))
        result.command = QStringLiteral("version");
    result.operands = arguments.mid(next + 1);
    *error = checkOperands(result.command, result.operands);
    if (!error->isEmpty())
        return std::nullopt;
    return result;
}
