#include "AppActions.h"
#include "AppServices.h"
#include "Platform.h"
#include "KelmoraApplication.h"
#include "MainWindow.h"
#include "OrderlyEnd.h"
#include "Startup.h"
#include "log/PrintHook.h"
#include "services/UrlSchemeService.h"
#include "storage/SettingsManager.h"
#include "storage/WindowStateManager.h"
#include "subscription/SubscriptionUpdater.h"

#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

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
                   "  --version   print the program's version\n"
                   "  --help      print this text\n"
                   "The headless program is kelmora-cli.\n",
                   stdout);
        return 0;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    if (const auto exitCode = answerInformationRequest(argc, argv))
        return *exitCode;
    PrintHook::install();
    // Wine's Direct3D cannot run the scene graph's shaders (and wine passes no QT_* variable on to choose
    // another way): under wine the interface is drawn by the software renderer.
    if (platform::runsUnderWine())
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    KelmoraApplication app(argc, argv);
    KelmoraApplication::setApplicationName(QStringLiteral("Kelmora"));
    KelmoraApplication::setApplicationVersion(QStringLiteral(KELMORA_VERSION));
    // Window lists show the program's icon, and Wayland compositors match the window with its desktop entry.
    KelmoraApplication::setWindowIcon(QIcon(QStringLiteral(":/assets/icons/icon.png")));
    KelmoraApplication::setDesktopFileName(QStringLiteral("org.kelmora.Kelmora"));
    // The window hides to the tray; only "Выход" ends the program.
    KelmoraApplication::setQuitOnLastWindowClosed(false);

    UrlSchemeService urlScheme;
    if (const auto exitCode = Startup::claimInstance(urlScheme, app.arguments().mid(1)))
        return *exitCode;
    if (const auto exitCode = Startup::runWaitedSteps())
        return *exitCode;
    AppServices::install();

    QQmlApplicationEngine engine;
    QObject::connect(&engine, &QQmlApplicationEngine::quit, &app, &QCoreApplication::quit);
    QQuickWindow* window = Startup::startInterface(engine, urlScheme);
    if (!window)
        return 1;

    WindowStateManager windowState(SettingsManager::shared());
    MainWindow mainWindow(window, urlScheme, windowState, AppActions::connection());
    mainWindow.prepareAndShow();
    mainWindow.listenToWindowState();
    SubscriptionUpdater::shared().start();
    mainWindow.startWindowActions();
    OrderlyEnd orderlyEnd([&mainWindow] { mainWindow.exitProgram(); }, AppServices::stopConnectionNow);
    return KelmoraApplication::exec();
}
