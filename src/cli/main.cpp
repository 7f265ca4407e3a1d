// kelmora-cli: the program's stores, import pipeline, document generator and core bridge without the
// window, for servers, routers and scripts.
#include "CliArguments.h"
#include "CliCommands.h"
#include "CliProfile.h"
#include "ConsoleText.h"
#include "utils/Errors.h"

#include <QCoreApplication>
#include <cstdio>

namespace {

constexpr int usageExit = 2;

// UTF-8 to pipes and files; a Windows console gets the text through WriteConsoleW.
void print(std::FILE* stream, const QString& text) {
    std::fflush(stream);
    platform::writeText(fileno(stream), text.toUtf8().toStdString());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The window program's name: it decides where the user's store lives.
    QCoreApplication::setApplicationName(QStringLiteral("Kelmora"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KELMORA_VERSION));
    CliCommands::installMessageHandler();

    QString error;
    const std::optional<CliArguments> arguments = CliArguments::parse(QCoreApplication::arguments().mid(1), &error);
    if (!arguments) {
        print(stderr, QStringLiteral("kelmora-cli: ") + error + QLatin1Char('\n') + CliArguments::usage());
        return usageExit;
    }
    if (arguments->command == QStringLiteral("help")) {
        print(stdout, CliArguments::usage());
        return 0;
    }
    if (arguments->command == QStringLiteral("version")) {
        print(stdout, QStringLiteral("kelmora-cli ") + QCoreApplication::applicationVersion() + QLatin1Char('\n'));
        return 0;
    }
    try {
        CliCommands commands(arguments->profile ? CliProfile::inFolder(*arguments->profile) : CliProfile::user());
        return commands.execute(*arguments);
    } catch (const std::exception&) {
        print(stderr, errorText(std::current_exception()) + QLatin1Char('\n'));
        return 1;
    }
}
