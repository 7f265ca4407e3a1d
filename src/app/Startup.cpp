#include "Startup.h"

#include "log/LogUtil.h"
#include "storage/SettingsManager.h"
#include "theme/ThemeManager.h"
#include "utils/Errors.h"

#include <QGuiApplication>
#include <QLocale>
#include <QMessageBox>
#include <QQmlApplicationEngine>

#include <optional>

namespace Startup {

std::optional<int> runWaitedSteps(const QStringList& arguments) {
    Q_UNUSED(arguments); // the single-instance claim reads the first argument
    try {
        SettingsManager::shared().initSettings();
        ThemeManager::shared().loadTheme();
        QLocale::setDefault(QLocale(QLocale::Russian));
    } catch (...) {
        reportFatal(QStringLiteral("Kelmora could not start: %1").arg(errorText(std::current_exception())));
        return 1;
    }
    return std::nullopt;
}

bool startInterface(QQmlApplicationEngine& engine) {
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Kelmora/qml/MyApp.qml")));
    if (engine.rootObjects().isEmpty()) {
        reportFatal(QStringLiteral("Kelmora could not start: the interface did not load"));
        return false;
    }
    return true;
}

void reportFatal(const QString& message) {
    LogUtil::addAppLogError(message);
    qCritical().noquote() << message;
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"))
        QMessageBox::critical(nullptr, QStringLiteral("Kelmora"), message);
}

} // namespace Startup
