// Runs the Qt Quick tests of the Kelmora module offscreen, with the program's fonts and icon provider
// and a fresh preferences store of their own.
#include "UiSetup.h"

#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(KelmoraPlugin)

class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() {
        // The theme holder opens the preferences store of the profile: keep it out of the user's.
        qputenv("XDG_DATA_HOME", m_profile.filePath(QStringLiteral("data")).toUtf8());
        qputenv("HOME", m_profile.path().toUtf8());
        UiSetup::loadFonts();
    }
    void qmlEngineAvailable(QQmlEngine* engine) { UiSetup::prepareEngine(*engine); }

private:
    QTemporaryDir m_profile;
};

QUICK_TEST_MAIN_WITH_SETUP(kelmora_qml, Setup)

#include "QmlTestMain.moc"
