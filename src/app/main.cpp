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

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(KelmoraPlugin)

int main(int argc, char** argv) {
    PrintHook::install();
    // Wine's Direct3D cannot run the scene graph's shaders (and wine passes no QT_* variable on to choose
    // another way): under wine the interface is drawn by the software renderer.
    if (platform::runsUnderWine())
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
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
