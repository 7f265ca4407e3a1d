// Runs the Qt Quick tests of the Kelmora module offscreen, with the program's fonts and icon provider,
// a fresh preferences store of their own and a stand-in for connection control.
#include "AppActions.h"
#include "FakeActions.h"
#include "UiSetup.h"

#include <QFile>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QVariantList>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

#include <cctype>

Q_IMPORT_QML_PLUGIN(KelmoraPlugin)

// The QML types of the Kelmora module as its own qmldir (in the module's resources) lists them:
// {name, file} for every type but the singletons, which QML does not create.
class ModuleTypes : public QObject {
    Q_OBJECT

public:
    Q_INVOKABLE static QVariantList types() {
        QFile qmldir(QStringLiteral(":/qt/qml/Kelmora/qmldir"));
        QVariantList list;
        if (!qmldir.open(QIODevice::ReadOnly))
            return list;
        for (const QByteArray& raw : qmldir.readAll().split('\n')) {
            const QList<QByteArray> words = raw.simplified().split(' ');
            // "Name 1.0 path/File.qml"; other lines (module, plugin, typeinfo, singleton ...) start otherwise.
            if (words.size() == 3 && words[2].endsWith(".qml") && !words[0].isEmpty() && std::isupper(words[0][0]))
                list.append(QVariantMap{{QStringLiteral("name"), QString::fromUtf8(words[0])},
                                        {QStringLiteral("file"), QString::fromUtf8(words[2])}});
        }
        return list;
    }
};

class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() {
        // The theme holder opens the preferences store of the profile: keep it out of the user's.
        qputenv("XDG_DATA_HOME", m_profile.filePath(QStringLiteral("data")).toUtf8());
        qputenv("HOME", m_profile.path().toUtf8());
        // Screens that load the core library put it in the runtime folder: this profile's, not the user's.
        qputenv("XDG_RUNTIME_DIR", m_profile.path().toUtf8());
        UiSetup::loadFonts();
        AppActions::setConnection(&m_connection);
    }
    void qmlEngineAvailable(QQmlEngine* engine) {
        UiSetup::prepareEngine(*engine);
        qmlRegisterSingletonType<ModuleTypes>("KelmoraTest", 1, 0, "ModuleTypes",
                                              [](QQmlEngine*, QJSEngine*) -> QObject* { return new ModuleTypes; });
    }

private:
    QTemporaryDir m_profile;
    FakeConnection m_connection;
};

QUICK_TEST_MAIN_WITH_SETUP(kelmora_qml, Setup)

#include "QmlTestMain.moc"
