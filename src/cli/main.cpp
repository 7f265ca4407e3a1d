// kelmora-cli: the program's stores, import pipeline, document generator and core bridge without the
// window, for servers, routers and scripts.
#include "CliArguments.h"
#include "CliCommands.h"
#include "CliProfile.h"
#include "ConsoleText.h"
#include "CrashRecovery.h"
#if __has_include("CoreLibraryDigest.h")
#include "CoreLibraryDigest.h"
#endif
#include "singbox/SingboxService.h"
#include "utils/Errors.h"

#include <QCoreApplication>
#include <csignal>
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
    if (const auto exitCode = platform::runCrashRecoveryIfAsked(argc, argv))
        return *exitCode;
#ifdef SIGPIPE
    // A reader that goes away (`kelmora-cli run --stats | head -2`) ends the printing, not the run.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    QCoreApplication app(argc, argv);
#ifdef KELMORA_CORE_LIBRARY_SHA256
    SingboxService::setExpectedLibraryDigest(QByteArrayLiteral(KELMORA_CORE_LIBRARY_SHA256));
#endif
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
