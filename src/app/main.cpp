#include "KelmoraApplication.h"
#include "Startup.h"
#include "log/PrintHook.h"

#include <QQmlApplicationEngine>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(KelmoraPlugin)

int main(int argc, char** argv) {
    PrintHook::install();
    KelmoraApplication app(argc, argv);
    KelmoraApplication::setApplicationName(QStringLiteral("Kelmora"));
    KelmoraApplication::setApplicationVersion(QStringLiteral(KELMORA_VERSION));

    if (const auto exitCode = Startup::runWaitedSteps(app.arguments()))
        return *exitCode;

    QQmlApplicationEngine engine;
    QObject::connect(&engine, &QQmlApplicationEngine::quit, &app, &QCoreApplication::quit);
    if (!Startup::startInterface(engine))
        return 1;
    return KelmoraApplication::exec();
}
