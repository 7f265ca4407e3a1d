#include "UiSetup.h"

#include "TintedIconProvider.h"
#include "utils/Utils.h"

#include <QDesktopServices>
#include <QFontDatabase>
#include <QQmlEngine>
#include <QStringList>
#include <QUrl>

namespace UiSetup {

void loadFonts() {
    static const QStringList fonts{
        QStringLiteral(":/assets/fonts/Inter-Regular.otf"), QStringLiteral(":/assets/fonts/Inter-Medium.otf"),
        QStringLiteral(":/assets/fonts/Inter-SemiBold.otf"), QStringLiteral(":/assets/fonts/Inter-Bold.otf"),
        QStringLiteral(":/assets/fonts/MaterialIcons-Regular.ttf")};
    for (const QString& font : fonts) {
        if (QFontDatabase::addApplicationFont(font) < 0)
            qWarning().noquote() << "Could not load the font " + font;
    }
}

void installUrlLauncher() {
    Utils::setUrlLauncher([](const QUrl& url) { return QDesktopServices::openUrl(url); });
}

void prepareEngine(QQmlEngine& engine) {
    // Where qt_add_qml_module puts the module; Qt 6.4 does not search there by itself.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.addImageProvider(TintedIconProvider::providerId, new TintedIconProvider);
}

} // namespace UiSetup
