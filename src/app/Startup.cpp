#include "Startup.h"

#include <QLibraryInfo>

#include <QDir>

#include "CoreSingletons.h"
#include "UiSetup.h"
#include "log/LogUtil.h"
#include "services/SingleInstanceChannel.h"
#include "singbox/SingboxService.h"
#include "storage/ConfigsManager.h"
#include "storage/SettingsManager.h"
#include "theme/ThemeManager.h"
#include "utils/Errors.h"

#include "CrashRecovery.h"
#include "SystemSettings.h"

#include <QDir>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <optional>

namespace Startup {

void choosePlatformTheme() {
#ifndef Q_OS_WIN
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORMTHEME"))
        return;
    const QStringList desktops =
        qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (!desktops.contains(QStringLiteral("KDE"), Qt::CaseInsensitive))
        return;
    const QDir themes(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platformthemes"));
    if (!themes.entryList({QStringLiteral("KDEPlasmaPlatformTheme*")}, QDir::Files).isEmpty())
        return;
    qputenv("QT_QPA_PLATFORMTHEME", "xdgdesktopportal");
#endif
}

std::optional<int> claimInstance(SingleInstanceChannel& instanceChannel, const QStringList& arguments) {
    try {
        if (!instanceChannel.init(arguments))
            return 0;
    } catch (...) {
        reportFatal(QStringLiteral("Kelmora could not start: %1").arg(errorText(std::current_exception())));
        return 1;
    }
    return std::nullopt;
}

std::optional<int> runWaitedSteps() {
    // A system proxy that a run which did not end in order left on our inbound is put back before anything asks
    // the user about a proxy that is switched on.
    const std::string workingDir = SingboxService::defaultWorkingDirectory().toUtf8().toStdString();
    const std::string repaired = platform::recoverSystemProxy(workingDir);
    if (!repaired.empty())
        qInfo().noquote() << QString::fromStdString(repaired);
    // From here on a crash hands the same repair to a helper process.
    platform::armCrashRecovery(workingDir);
    try {
        SettingsManager::shared().initSettings();
        LogUtil::setMaxLines(SettingsManager::shared().getPreferenceValue(AppConfig::prefLogMaxLines));
        ThemeManager::shared().loadTheme();
        ConfigsManager::shared().initConfigurations();
        QLocale::setDefault(QLocale(QLocale::Russian));
    } catch (...) {
        reportFatal(QStringLiteral("Kelmora could not start: %1").arg(errorText(std::current_exception())));
        return 1;
    }
    return std::nullopt;
}

QQuickWindow* startInterface(QQmlApplicationEngine& engine, SingleInstanceChannel& instanceChannel) {
    UiSetup::loadFonts();
    UiSetup::installUrlLauncher();
    UiSetup::installQtTexts();
    UiSetup::prepareEngine(engine);
    SingleInstanceChannelForeign::offer(&instanceChannel);
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Kelmora/qml/MyApp.qml")));
    auto* window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (!window)
        reportFatal(QStringLiteral("Kelmora could not start: the interface did not load"),
                    QStringLiteral("Не удалось запустить Kelmora: не загрузился интерфейс программы. Переустановите "
                                   "Kelmora."));
    return window;
}

void reportFatal(const QString& message, const QString& userText) {
    LogUtil::addAppLogError(message);
    qCritical().noquote() << message;
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return;
    // The box is read by the user: Russian, with the technical reason (the log's English) under it.
    static const QString english = QStringLiteral("Kelmora could not start: ");
    const QString shown = !userText.isEmpty() ? userText
                          : message.startsWith(english)
                              ? QStringLiteral("Не удалось запустить Kelmora.\n\n") + message.mid(english.size())
                              : message;
    QMessageBox::critical(nullptr, QStringLiteral("Kelmora"), shown);
}

} // namespace Startup
