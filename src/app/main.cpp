#include "AppActions.h"
#include "AppServices.h"
#include "CrashRecovery.h"
#if __has_include("CoreLibraryDigest.h")
#include "CoreLibraryDigest.h"
#endif
#include "Platform.h"
#include "KelmoraApplication.h"
#include "MainWindow.h"
#include "OrderlyEnd.h"
#include "Startup.h"
#include "log/PrintHook.h"
#include "services/SingleInstanceChannel.h"
#include "singbox/SingboxService.h"
#include "storage/SettingsManager.h"
#include "storage/WindowStateManager.h"
#include "subscription/SubscriptionUpdater.h"

#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <csignal>
#if KELMORA_TEST_OVERRIDES
#include "services/WintunFetcher.h"
#endif

#include <cstdio>
#include <optional>
#include <string_view>

Q_IMPORT_QML_PLUGIN(KelmoraPlugin)

namespace {

// "--version" and "--help" are answered before the window facility starts, so they work without a display.
std::optional<int> answerInformationRequest(int argc, char** argv) {
    if (argc != 2)
        return std::nullopt;
    const std::string_view argument(argv[1]);
    if (argument == "--version") {
        std::fputs("kelmora " KELMORA_VERSION "\n", stdout);
        return 0;
    }
    if (argument == "--help" || argument == "-h") {
        std::fputs("usage: kelmora [LINK]\n"
                   "  Starts Kelmora's window, or hands LINK (kelmora://import/... or kelmora://control/...) to the\n"
                   "  Kelmora that runs already and wakes it up.\n"
                   "  --exit      end the Kelmora that runs (its connection stopped, as \"Выход\" does) and wait\n"
                   "              until it has ended; exit code 1 when it has not within 30 s\n"
                   "  --version   print the program's version\n"
                   "  --help      print this text\n"
                   "The headless program is kelmora-cli.\n",
                   stdout);
        return 0;
    }
    return std::nullopt;
}

#if KELMORA_TEST_OVERRIDES
// Only the test build (kelmora-test-overrides, never shipped) reads these: the address and SHA-256 of a test's own
// Wintun zip, served on loopback over HTTPS (its certificate checked as any other). Its DLL is not signed, so
// the signature check is left out (the fetch logs that it is).
void applyTestOverrides() {
    const QByteArray url = qgetenv("KELMORA_TEST_WINTUN_URL");
    if (!url.isEmpty())
        WintunFetcher::setTestSource({QUrl(QString::fromUtf8(url)), qgetenv("KELMORA_TEST_WINTUN_SHA256"), true});
}
#endif

} // namespace

int main(int argc, char** argv) {
    if (const auto exitCode = platform::runCrashRecoveryIfAsked(argc, argv))
        return *exitCode;
    if (const auto exitCode = answerInformationRequest(argc, argv))
        return *exitCode;
#ifdef SIGPIPE
    // A closed terminal or log reader ends the printing, not the program.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // The installer and the uninstaller end a running Kelmora this way before they touch its files.
    if (argc == 2 && std::string_view(argv[1]) == "--exit") {
        QCoreApplication ender(argc, argv);
        try {
            return SingleInstanceChannel::requestExit(SingleInstanceChannel::defaultServerName(), 30000) ? 0 : 1;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "kelmora: %s\n", e.what());
            return 1;
        }
    }
    PrintHook::install();
    // Wine's Direct3D cannot run the scene graph's shaders (and wine passes no QT_* variable on to choose
    // another way): under wine the interface is drawn by the software renderer.
    if (platform::runsUnderWine())
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    Startup::choosePlatformTheme();
    KelmoraApplication app(argc, argv);
#ifdef KELMORA_CORE_LIBRARY_SHA256
    SingboxService::setExpectedLibraryDigest(QByteArrayLiteral(KELMORA_CORE_LIBRARY_SHA256));
#endif
    KelmoraApplication::setApplicationName(QStringLiteral("Kelmora"));
    KelmoraApplication::setApplicationVersion(QStringLiteral(KELMORA_VERSION));
    // Window lists show the program's icon, and Wayland compositors match the window with its desktop entry.
    KelmoraApplication::setWindowIcon(QIcon(QStringLiteral(":/assets/icons/icon.png")));
    KelmoraApplication::setDesktopFileName(QStringLiteral("org.kelmora.Kelmora"));
    // The window hides to the tray; only "Выход" ends the program.
    KelmoraApplication::setQuitOnLastWindowClosed(false);
#if KELMORA_TEST_OVERRIDES
    applyTestOverrides();
#endif

    SingleInstanceChannel instanceChannel;
    if (const auto exitCode = Startup::claimInstance(instanceChannel, app.arguments().mid(1)))
        return *exitCode;
    if (const auto exitCode = Startup::runWaitedSteps())
        return *exitCode;
    AppServices::install();

    QQmlApplicationEngine engine;
    QObject::connect(&engine, &QQmlApplicationEngine::quit, &app, &QCoreApplication::quit);
    QQuickWindow* window = Startup::startInterface(engine, instanceChannel);
    if (!window)
        return 1;

    WindowStateManager windowState(SettingsManager::shared());
    MainWindow mainWindow(window, instanceChannel, windowState, AppActions::connection());
    mainWindow.prepareAndShow();
    mainWindow.listenToWindowState();
    SubscriptionUpdater::shared().start();
    mainWindow.startWindowActions();
    OrderlyEnd orderlyEnd([&mainWindow] { mainWindow.exitProgram(); }, AppServices::stopConnectionNow);
    return KelmoraApplication::exec();
}
