#include "AppActions.h"
#include "AppServices.h"
#include "KelmoraApplication.h"
#include "MainWindow.h"
#include "OrderlyEnd.h"
#include "Startup.h"
#include "log/PrintHook.h"
#include "services/UrlSchemeService.h"
#include "storage/SettingsManager.h"
#include "storage/WindowStateManager.h"
#include "subscription/SubscriptionUpdater.h"

#include <QQmlApplicationEngine>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(KelmoraPlugin)

int main(int argc, char** argv) {
    PrintHook::install();
    KelmoraApplication app(argc, argv);
    KelmoraApplication::setApplicationName(QStringLiteral("Kelmora"));
    KelmoraApplication::setApplicationVersion(QStringLiteral(KELMORA_VERSION));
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
    SubscriptionUpdater::instance().start();
    mainWindow.startWindowActions();
    OrderlyEnd orderlyEnd([&mainWindow] { mainWindow.exitProgram(); }, AppServices::stopConnectionNow);
    return KelmoraApplication::exec();
}
