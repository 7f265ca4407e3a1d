// Runs the Qt Quick tests of the Kelmora module offscreen, with the program's fonts and icon provider,
// a fresh preferences store of their own and a stand-in for connection control.
#include "AppActions.h"
#include "FakeActions.h"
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
        AppActions::setConnection(&m_connection);
    }
    void qmlEngineAvailable(QQmlEngine* engine) { UiSetup::prepareEngine(*engine); }

private:
    QTemporaryDir m_profile;
    FakeConnection m_connection;
};

QUICK_TEST_MAIN_WITH_SETUP(kelmora_qml, Setup)

#include "QmlTestMain.moc"
