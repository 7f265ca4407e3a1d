#include "UiSetup.h"

#include "TintedIconProvider.h"
#include "utils/Utils.h"

#include <cstring>
#include <initializer_list>
#include <tuple>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QQmlEngine>
#include <QStringList>
#include <QTranslator>
#include <QUrl>

namespace {

// The few texts of Qt's own that the interface shows: the labels of the file dialog of Qt Quick Dialogs and the
// standard buttons. Debian ships no Russian catalogue for the former, and none of this needs a file.
class QtTexts : public QTranslator {
public:
    [[nodiscard]] bool isEmpty() const override { return false; }

    [[nodiscard]] QString translate(const char* context, const char* sourceText, const char* disambiguation,
                                    int n) const override {
        Q_UNUSED(disambiguation)
        Q_UNUSED(n)
        static const std::initializer_list<std::tuple<const char*, const char*, const char*>> texts{
            {"FileDialog", "File name", "Имя файла"}, {"FileDialog", "Filter", "Фильтр"},
            {"QPlatformTheme", "Open", "Открыть"},    {"QPlatformTheme", "Save", "Сохранить"},
            {"QPlatformTheme", "Cancel", "Отмена"},   {"QPlatformTheme", "Close", "Закрыть"},
            {"QPlatformTheme", "OK", "OK"},
        };
        if (context == nullptr || sourceText == nullptr)
            return {};
        for (const auto& [textContext, source, russian] : texts) {
            if (std::strcmp(context, textContext) == 0 && std::strcmp(sourceText, source) == 0)
                return QString::fromUtf8(russian);
        }
        return {};
    }
};

} // namespace

namespace UiSetup {

void loadFonts() {
    static const QStringList fonts{QStringLiteral(":/assets/fonts/Inter-Regular.otf"),
                                   QStringLiteral(":/assets/fonts/Inter-Medium.otf"),
                                   QStringLiteral(":/assets/fonts/Inter-SemiBold.otf"),
                                   QStringLiteral(":/assets/fonts/Inter-Bold.otf"),
                                   QStringLiteral(":/assets/fonts/DejaVuSansMono.ttf"),
                                   QStringLiteral(":/assets/fonts/MaterialIcons-Regular.ttf")};
    for (const QString& font : fonts) {
        if (QFontDatabase::addApplicationFont(font) < 0)
            qWarning().noquote() << "Could not load the font " + font;
    }
}

void installUrlLauncher() {
    Utils::setUrlLauncher([](const QUrl& url) { return QDesktopServices::openUrl(url); });
}

void installQtTexts() {
    static QtTexts texts;
    QCoreApplication::installTranslator(&texts);
}

void prepareEngine(QQmlEngine& engine) {
    // Where qt_add_qml_module puts the module; Qt 6.4 does not search there by itself.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.addImageProvider(TintedIconProvider::providerId, new TintedIconProvider);
}

} // namespace UiSetup
