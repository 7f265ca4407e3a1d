// The window as a user meets it: the real program on a virtual X server with a profile of its own,
// driven with pointer and key events (xdotool) and read through its interface inspector. Notices and
// questions raised by the connection code appear on screen and are answered there, file dialogs are
// answered with a file that is then used, the window is resized by an edge and keeps its size, the
// connection list follows an update through a control link and keeps its place after a reload, and
// part of a log line can be selected.
#include "LoopbackHttpServer.h"
#include "ProgramTest.h"
#include "singbox/models/shared/ShareLinkWriter.h"
#include "storage/ConfigsManager.h"
#include "storage/PreferencesStore.h"
#include "subscription/ImportService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

const QString noConfiguration = QStringLiteral("Ошибка: Кофигурация не выбрана");

class WindowTest : public ProgramTest {
protected:
    WindowTest() : ProgramTest(QStringLiteral(KELMORA_PROGRAM)) {}

    void SetUp() override {
        ProgramTest::SetUp();
        if (!startXvfb(860))
            GTEST_SKIP() << "needs Xvfb and xdotool";
    }

    // Starts the program and waits until the connection screen can be used: its lists are read.
    void startWindow() {
        startFirst();
        ASSERT_TRUE(waitForItem(named(QStringLiteral("connectButton")))) << firstOutput().toStdString();
        ASSERT_TRUE(waitUntilGone(named(QStringLiteral("listsLoading")), 60000)) << firstOutput().toStdString();
    }

    void restart() {
        first->kill();
        first->waitForFinished(5000);
        startWindow();
    }

    // The desktop's proxy settings as the GSettings keyfile backend keeps them, in the profile.
    QString keyfile() const { return profile.filePath(QStringLiteral("config/glib-2.0/settings/keyfile")); }

    void useKeyfileProxyMode(const QString& mode) {
        QDir().mkpath(QFileInfo(keyfile()).path());
        QFile file(keyfile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[system/proxy]\nmode='" + mode.toUtf8() + "'\n");
    }

    QString keyfileProxyMode() const {
        QFile file(keyfile());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.startsWith("mode="))
                return QString::fromUtf8(line.mid(5)).remove(QLatin1Char('\''));
        }
        return {};
    }

    QProcessEnvironment environment() const override {
        QProcessEnvironment env = ProgramTest::environment();
        if (QFileInfo::exists(keyfile()))
            env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
        return env;
    }

    // Answers the interface's own file dialog (the one shown where the desktop offers none): the program
    // runs in the file's folder, which the dialog opens at.
    void chooseFileInDialog(const QString& name) {
        const std::optional<QJsonObject> file = waitForItem(saying(name));
        ASSERT_TRUE(file) << firstOutput().toStdString();
        click(*file, 2);
    }

    // Stand-alone configurations written to the store before the start.
    void storeConfigurations(int count) {
        QDir(profile.path()).mkpath(QStringLiteral("data/Kelmora"));
        PreferencesStore store(storePath());
        ConfigsManager configs(store);
        auto transaction = store.transaction();
        for (int i = 1; i <= count; ++i) {
            const auto configuration =
                ImportService::createConfigFromUrl(QStringLiteral("trojan://secret@127.0.0.1:443#Config%20%1").arg(i));
            ASSERT_TRUE(configuration.has_value());
            configs.encodeConfig(QString(), *configuration);
        }
    }

    // Turns the wheel over the connection list until a matching item is shown.
    bool scrollUntilShown(const ItemMatch& match) {
        const std::optional<QJsonObject> list = waitForItem(named(QStringLiteral("configList")));
        if (!list)
            return false;
        const QJsonObject rect = list->value(QStringLiteral("rect")).toObject();
        pointAt(QPoint(rect.value(QStringLiteral("x")).toInt() + 100, centreY(*list)));
        for (int turn = 0; turn < 20 && shownItems(match).isEmpty(); ++turn)
            wheel(false);
        return !shownItems(match).isEmpty();
    }

    static int centreY(const QJsonObject& item) {
        const QJsonObject rect = item.value(QStringLiteral("rect")).toObject();
        return rect.value(QStringLiteral("y")).toInt() + rect.value(QStringLiteral("height")).toInt() / 2;
    }

    // The item named `name` on the same line as `item` (a row's button next to its title).
    std::optional<QJsonObject> onTheLineOf(const QJsonObject& item, const QString& name) {
        for (const QJsonValue& value : shownItems(named(name))) {
            if (std::abs(centreY(value.toObject()) - centreY(item)) < 20)
                return value.toObject();
        }
        return std::nullopt;
    }

    std::optional<qint64> storedInt(const QString& key) const {
        PreferencesStore store(storePath());
        return store.getInt(key);
    }
};

TEST_F(WindowTest, ConnectWithNothingSelectedShowsTheErrorNotice) {
    startWindow();
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("connectButton"))));
    EXPECT_TRUE(waitForItem(saying(noConfiguration))) << firstOutput().toStdString();
    // The notice leaves on its own and the button answers again.
    ASSERT_TRUE(waitUntilGone(saying(noConfiguration)));
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("connectButton"))));
    EXPECT_TRUE(waitForItem(saying(noConfiguration)));
}

TEST_F(WindowTest, SystemProxyIsOfferedForSwitchingOffAtStartAndOnConnect) {
    useKeyfileProxyMode(QStringLiteral("manual"));
    startWindow();

    // At start-up the question can be skipped; here it is skipped with the keyboard.
    ASSERT_TRUE(waitForItem(saying(QStringLiteral("Предупреждение")))) << firstOutput().toStdString();
    ASSERT_TRUE(waitForItem(named(QStringLiteral("skipButton"))));
    pressKey(QStringLiteral("Tab"));
    pressKey(QStringLiteral("space"));
    ASSERT_TRUE(waitUntilGone(saying(QStringLiteral("Предупреждение"))));
    EXPECT_EQ(keyfileProxyMode(), QStringLiteral("manual"));

    // Connecting asks again, without "Пропустить"; switching it off lets the connect go on to its own
    // error, so the button was not left waiting.
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("connectButton"))));
    ASSERT_TRUE(waitForItem(saying(QStringLiteral("Предупреждение"))));
    EXPECT_TRUE(shownItems(named(QStringLiteral("skipButton"))).isEmpty());
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("disableButton"))));
    EXPECT_TRUE(waitForItem(saying(noConfiguration))) << firstOutput().toStdString();
    EXPECT_EQ(keyfileProxyMode(), QStringLiteral("none"));

    ASSERT_TRUE(waitUntilGone(saying(noConfiguration)));
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("connectButton"))));
    EXPECT_TRUE(waitForItem(saying(noConfiguration)));
    EXPECT_TRUE(shownItems(saying(QStringLiteral("Предупреждение"))).isEmpty());
}

TEST_F(WindowTest, AProxyLeftOnOurPortByAKilledRunIsPutBackWithoutAQuestion) {
    // The desktop as a connection killed with SIGKILL leaves it: a manual proxy on our port, and the record of
    // the user's own setting ("auto") that the core wrote before changing it.
    QDir().mkpath(QFileInfo(keyfile()).path());
    {
        QFile file(keyfile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[system/proxy]\nmode='manual'\n\n[system/proxy/http]\nhost='127.0.0.1'\nport=12334\n");
    }
    const QString working = runtimeDir() + QStringLiteral("/kelmora");
    ASSERT_TRUE(QDir().mkpath(working));
    QFile::setPermissions(working, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    {
        QFile record(working + QStringLiteral("/system-proxy.saved"));
        ASSERT_TRUE(record.open(QIODevice::WriteOnly));
        record.write("kelmora-system-proxy 1\nendpoint 127.0.0.1 12334\n"
                     "gnome org.gnome.system.proxy mode 'auto'\n"
                     "gnome org.gnome.system.proxy.http host 'corp'\n"
                     "gnome org.gnome.system.proxy.http port 3128\n");
    }
    startWindow();
    EXPECT_EQ(keyfileProxyMode(), QStringLiteral("auto"));
    EXPECT_FALSE(QFileInfo::exists(working + QStringLiteral("/system-proxy.saved")));

    // No question stands in the way: the connect button answers at once with its own error.
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("connectButton"))));
    EXPECT_TRUE(waitForItem(saying(noConfiguration))) << firstOutput().toStdString();
    EXPECT_TRUE(shownItems(saying(QStringLiteral("Предупреждение"))).isEmpty());
}

// The test's X server has no tray: the window itself offers "Выход", which ends the program in order.
TEST_F(WindowTest, WithoutATrayTheConnectionMenuEndsTheProgram) {
    startWindow();
    // The window carries the program's icon for window lists and task bars.
    const std::optional<QByteArray> id = runOnDisplay(
        QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^Kelmora$")});
    ASSERT_TRUE(id);
    const std::optional<QByteArray> icon =
        runOnDisplay(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::fromLatin1(id->split('\n').first()),
                                               QStringLiteral("_NET_WM_ICON")});
    ASSERT_TRUE(icon);
    EXPECT_TRUE(icon->contains("_NET_WM_ICON(CARDINAL)")) << icon->left(200).toStdString();

    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("moreMenu"))));
    ASSERT_TRUE(waitForItem(saying(QStringLiteral("Обновить подписки"))));
    ASSERT_TRUE(clickWhenShown(saying(QStringLiteral("Выход"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->state() == QProcess::NotRunning; }, 10000))
        << firstOutput().toStdString();
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->exitCode(), 0);
}

// Switching autostart on writes the sign-in entry; switching it off removes it again.
TEST_F(WindowTest, AutostartSwitchWritesAndRemovesTheEntry) {
    const QString entry = profile.filePath(QStringLiteral("config/autostart/kelmora.desktop"));
    startWindow();
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("tab/settings"))));
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("appSettings"))));
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("autoStartRow"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(entry); }, 5000));
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("autoStartRow"))));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(entry); }, 5000));
    EXPECT_TRUE(shownItems(saying(QStringLiteral("В доступе отказано"))).isEmpty());
}

// A connect started by a control link shows on the button, which stays inactive until the toggle ends:
// here the toggle waits on the system proxy question.
TEST_F(WindowTest, ControlLinkStartShowsTheButtonConnecting) {
    useKeyfileProxyMode(QStringLiteral("manual"));
    startWindow();
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("skipButton")))) << firstOutput().toStdString();
    ASSERT_TRUE(waitUntilGone(saying(QStringLiteral("Предупреждение"))));
    const auto button = [this] { return waitForItem(named(QStringLiteral("connectButton"))); };
    ASSERT_TRUE(button()->value(QStringLiteral("enabled")).toBool());

    EXPECT_EQ(runSecond({QStringLiteral("kelmora://control/start")}), 0);
    ASSERT_TRUE(waitForItem(saying(QStringLiteral("Предупреждение")))) << firstOutput().toStdString();
    EXPECT_FALSE(button()->value(QStringLiteral("enabled")).toBool());
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("disableButton"))));
    EXPECT_TRUE(waitForItem(saying(noConfiguration))) << firstOutput().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return button()->value(QStringLiteral("enabled")).toBool(); }, 5000));
}

TEST_F(WindowTest, ImportFromFileUsesTheChosenFile) {
    const QString folder = profile.filePath(QStringLiteral("import"));
    QDir().mkpath(folder);
    QFile links(folder + QStringLiteral("/links.txt"));
    ASSERT_TRUE(links.open(QIODevice::WriteOnly));
    links.write("vless://0b1c2d3e-1111-2222-3333-444455556666@127.0.0.1:443?type=tcp&security=none#FromFileOne\n"
                "trojan://secret@127.0.0.1:443#FromFileTwo\n");
    links.close();
    workingDirectory = folder;
    startWindow();

    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("importMenu"))));
    ASSERT_TRUE(clickWhenShown(saying(QStringLiteral("Импорт из файла"))));
    chooseFileInDialog(QStringLiteral("links.txt"));

    EXPECT_TRUE(waitForItem(saying(QStringLiteral("FromFileOne")), 20000)) << firstOutput().toStdString();
    EXPECT_TRUE(scrollUntilShown(saying(QStringLiteral("FromFileTwo"))));
    EXPECT_EQ(first->state(), QProcess::Running);
}

TEST_F(WindowTest, AddApplicationUsesTheChosenFile) {
    const QString folder = profile.filePath(QStringLiteral("programs"));
    QDir().mkpath(folder);
    QFile program(folder + QStringLiteral("/chosen-tool"));
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.write("#!/bin/sh\n");
    program.close();
    workingDirectory = folder;
    startWindow();

    ASSERT_TRUE(clickWhenShown(saying(QStringLiteral("Маршрутизация"))));
    ASSERT_TRUE(clickWhenShown(saying(QStringLiteral("Маршрутизация приложений"))));
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("addAction"))));
    ASSERT_TRUE(clickWhenShown(saying(QStringLiteral("Добавить приложение"))));
    chooseFileInDialog(QStringLiteral("chosen-tool"));

    EXPECT_TRUE(waitForItem(
        [](const QJsonObject& item) {
            return item.value(QStringLiteral("name")).toString() == QStringLiteral("remarks") &&
                   item.value(QStringLiteral("text")).toString() == QStringLiteral("chosen-tool");
        },
        20000))
        << firstOutput().toStdString();
    EXPECT_EQ(first->state(), QProcess::Running);
}

// The two tabs are made once: switching between them opens no screen and reads no list again, and an
// import link (a second start) reads the lists once and leaves the stack as it was.
TEST_F(WindowTest, TabRoundTripsAndImportLinksKeepOneScreenAndOneListRead) {
    storeConfigurations(3);
    startWindow();
    const qint64 passes = inspectorFigure(QStringLiteral("recordPasses"));
    ASSERT_GE(passes, 1);
    EXPECT_EQ(inspectorFigure(QStringLiteral("screens")), 1);
    for (int trip = 0; trip < 10; ++trip) {
        ASSERT_TRUE(clickWhenShown(named(QStringLiteral("tab/settings")))) << trip;
        ASSERT_TRUE(waitForItem(named(QStringLiteral("logs")))) << trip;
        ASSERT_TRUE(clickWhenShown(named(QStringLiteral("tab/connection")))) << trip;
        ASSERT_TRUE(waitForItem(saying(QStringLiteral("Config 1")))) << trip;
    }
    EXPECT_EQ(inspectorFigure(QStringLiteral("recordPasses")), passes);
    EXPECT_EQ(inspectorFigure(QStringLiteral("screens")), 1);

    // From the settings tab: the import link brings the connection tab back.
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("tab/settings"))));
    ASSERT_TRUE(waitForItem(named(QStringLiteral("logs"))));
    EXPECT_EQ(runSecond({QStringLiteral("kelmora://import/trojan://pw@127.0.0.1:443#Linked")}), 0);
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("yesButton")))) << firstOutput().toStdString();
    ASSERT_TRUE(waitForItem(saying(QStringLiteral("Успешно")), 20000)) << firstOutput().toStdString();
    EXPECT_TRUE(scrollUntilShown(saying(QStringLiteral("Linked"))));
    EXPECT_EQ(inspectorFigure(QStringLiteral("recordPasses")), passes + 1);
    EXPECT_EQ(inspectorFigure(QStringLiteral("screens")), 1);
}

TEST_F(WindowTest, LogIsWrittenToTheFileChosenInTheSaveDialog) {
    QDir(profile.path()).mkpath(QStringLiteral("Documents"));
    startWindow();
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("tab/settings"))));
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("logs"))));
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("saveAction"))));

    // The dialog suggests Kelmora-Logs.txt in the documents folder; Qt's own dialog speaks Russian and its
    // button says what it does.
    ASSERT_TRUE(waitForItem(named(QStringLiteral("fileNameTextField")))) << firstOutput().toStdString();
    for (const char* label : {"Имя файла", "Фильтр", "Отмена"})
        EXPECT_TRUE(waitForItem(saying(QString::fromUtf8(label)), 2000)) << label;
    EXPECT_TRUE(shownItems(saying(QStringLiteral("Open"))).isEmpty());
    ASSERT_TRUE(clickWhenShown(saying(QStringLiteral("Сохранить"))));
    EXPECT_TRUE(waitForItem(saying(QStringLiteral("Успешно")))) << firstOutput().toStdString();
    QFile saved(profile.filePath(QStringLiteral("Documents/Kelmora-Logs.txt")));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray text = saved.readAll();
    EXPECT_TRUE(text.contains("INFO[APP] Connection lists:"));
    EXPECT_FALSE(text.contains('\x1b')) << "plain text";
    EXPECT_EQ(saved.permissions() & ~(QFile::ReadUser | QFile::WriteUser), QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(first->state(), QProcess::Running);
}

TEST_F(WindowTest, LogTextCanBeSelectedWithinALine) {
    startWindow();
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("tab/settings"))));
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("logs"))));
    const auto listsLine = [](const QJsonObject& item) {
        return item.value(QStringLiteral("name")).toString() == QStringLiteral("lineText") &&
               item.value(QStringLiteral("text")).toString().contains(QStringLiteral("Connection lists:"));
    };
    const std::optional<QJsonObject> line = waitForItem(listsLine);
    ASSERT_TRUE(line) << firstOutput().toStdString();
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("selectAction"))));

    // A drag along the first text line of the row selects the characters under it, not the whole row.
    const QJsonObject rect = line->value(QStringLiteral("rect")).toObject();
    const int y = rect.value(QStringLiteral("y")).toInt() + 6;
    const int x = rect.value(QStringLiteral("x")).toInt();
    drag(QPoint(x + 80, y), QPoint(x + 200, y));
    const std::optional<QJsonObject> selected = waitForItem([&](const QJsonObject& item) {
        return listsLine(item) && !item.value(QStringLiteral("selectedText")).toString().isEmpty();
    });
    ASSERT_TRUE(selected);
    const QString part = selected->value(QStringLiteral("selectedText")).toString();
    const QString whole = selected->value(QStringLiteral("text")).toString();
    EXPECT_TRUE(whole.contains(part)) << part.toStdString();
    EXPECT_GT(part.size(), 5) << part.toStdString();
    EXPECT_LT(part.size(), whole.size() - 10) << part.toStdString();
}

TEST_F(WindowTest, ResizedByAnEdgeWithinTheLimitsAndKeepsTheSizeAfterARestart) {
    startWindow();
    const QRect start = windowRect();
    ASSERT_EQ(start.size(), QSize(480, 650));

    const auto corner = shownItems(named(QStringLiteral("resizeBottomRight")));
    ASSERT_FALSE(corner.isEmpty());
    const QJsonObject rect = corner.first().toObject().value(QStringLiteral("rect")).toObject();
    const QPoint grip(rect.value(QStringLiteral("x")).toInt() + 2, rect.value(QStringLiteral("y")).toInt() + 2);
    drag(grip, grip + QPoint(100, 150));
    ASSERT_TRUE(QTest::qWaitFor([&] { return windowRect().size() == QSize(580, 800); }, 5000))
        << windowRect().width() << "x" << windowRect().height();

    // Beyond the limits the window stops at them.
    const auto left = shownItems(named(QStringLiteral("resizeLeft")));
    ASSERT_FALSE(left.isEmpty());
    const QJsonObject leftRect = left.first().toObject().value(QStringLiteral("rect")).toObject();
    const QPoint leftGrip(leftRect.value(QStringLiteral("x")).toInt() + 2,
                          leftRect.value(QStringLiteral("y")).toInt() + 100);
    drag(leftGrip, leftGrip + QPoint(300, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return windowRect().width() == 470; }, 5000)) << windowRect().width();

    ASSERT_TRUE(QTest::qWaitFor([&] { return storedInt(QStringLiteral("settings_window_width")) == 470; }, 5000));
    ASSERT_EQ(storedInt(QStringLiteral("settings_window_height")), 800);
    restart();
    ASSERT_TRUE(QTest::qWaitFor([&] { return windowRect().isValid(); }, 5000));
    EXPECT_EQ(windowRect().size(), QSize(470, 800));
}

TEST_F(WindowTest, ControlUpdateLinkReloadsTheConnectionScreen) {
    LoopbackHttpServer server;
    const auto serveLinks = [&](const QByteArray& links) { server.serve({200, {}, links.toBase64()}); };
    serveLinks("trojan://secret@127.0.0.1:443#Kept\ntrojan://secret@127.0.0.2:443#Dropped\n");
    startWindow();

    ASSERT_EQ(runSecond({QStringLiteral("kelmora://import/") + server.url(QStringLiteral("/sub"))}), 0);
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("yesButton")))) << firstOutput().toStdString();
    ASSERT_TRUE(firstSays(QStringLiteral("Connection lists: 1 subscriptions (0 with provider), 2 of their "
                                         "configurations, 0 stand-alone configurations"),
                          20000))
        << firstOutput().toStdString();
    ASSERT_TRUE(scrollUntilShown(saying(QStringLiteral("Dropped"))));
    ASSERT_TRUE(waitForItem(saying(QStringLiteral("Kept"))));

    // The provider drops a server: the update through the control link shows the list without it.
    serveLinks("trojan://secret@127.0.0.1:443#Kept\n");
    ASSERT_EQ(runSecond({QStringLiteral("kelmora://control/update")}), 0);
    EXPECT_TRUE(waitForItem(saying(QStringLiteral("Все подписки обновлены успешно")), 20000))
        << firstOutput().toStdString();
    EXPECT_TRUE(waitUntilGone(saying(QStringLiteral("Dropped")), 20000)) << firstOutput().toStdString();
    EXPECT_TRUE(waitForItem(saying(QStringLiteral("Kept"))));
    EXPECT_EQ(server.requests().size(), 2);
}

// A large profile: the window comes before the lists, and whatever it shows on the way is whole. While
// the lists are not read, they and the connect button say so and no configuration row is shown; once
// they are, the button is ready (the last stored configuration is the selected one) and the rows are
// there.
TEST_F(WindowTest, ALargeProfileShowsTheWindowFirstAndNeverAHalfReadList) {
    storeConfigurations(20000);
    startFirst();
    bool sawLoading = false;
    bool consistent = true;
    QString seen;
    const bool listed = QTest::qWaitFor(
        [&] {
            QString icon;
            bool loading = false;
            int rows = 0;
            for (const QJsonValue& value : shownItems()) {
                const QJsonObject item = value.toObject();
                const QString name = item.value(QStringLiteral("name")).toString();
                if (name == QLatin1String("connectIcon"))
                    icon = item.value(QStringLiteral("text")).toString();
                else if (name == QLatin1String("listsLoading"))
                    loading = true;
                else if (name == QLatin1String("title") &&
                         item.value(QStringLiteral("text")).toString().startsWith(QLatin1String("Config ")))
                    ++rows;
            }
            if (icon.isEmpty())
                return false; // no window yet
            seen = QStringLiteral("icon %1, loading %2, %3 rows").arg(icon).arg(loading).arg(rows);
            if (loading) {
                sawLoading = true;
                consistent = consistent && icon == QLatin1String("hourglass_empty") && rows == 0;
                return !consistent;
            }
            consistent = consistent && icon == QLatin1String("power_settings_new");
            return !consistent || rows > 0;
        },
        120000);
    ASSERT_TRUE(listed) << seen.toStdString() << "\n" << firstOutput().toStdString();
    EXPECT_TRUE(consistent) << seen.toStdString();
    EXPECT_TRUE(waitForItem(saying(QStringLiteral("Config 1"))));
    EXPECT_TRUE(firstSays(QStringLiteral("20000 stand-alone configurations")));
    RecordProperty("loading_state_seen", sawLoading ? "yes" : "no");
}

TEST_F(WindowTest, ConnectionListKeepsItsScrollPositionAndSelectionAfterAReload) {
    storeConfigurations(30);
    startWindow();
    const std::optional<QJsonObject> list = waitForItem(named(QStringLiteral("configList")));
    ASSERT_TRUE(list);

    // Scrolled down with the wheel, a row in the middle of the window is selected.
    const QJsonObject listRect = list->value(QStringLiteral("rect")).toObject();
    // Wheel turns that arrive while the rows are still being laid out are lost: turn again until it moved.
    bool scrolled = false;
    for (int attempt = 0; attempt < 4 && !scrolled; ++attempt) {
        pointAt(QPoint(listRect.value(QStringLiteral("x")).toInt() + 100, centreY(*list)));
        for (int i = 0; i < 8; ++i)
            wheel(false);
        scrolled = waitUntilGone(saying(QStringLiteral("Config 1")), 3000);
    }
    ASSERT_TRUE(scrolled) << "the list did not scroll";
    std::optional<QJsonObject> chosen;
    for (const QJsonValue& value : shownItems(named(QStringLiteral("title")))) {
        if (std::abs(centreY(value.toObject()) - centreY(*list)) < 60)
            chosen = value.toObject();
    }
    ASSERT_TRUE(chosen) << "no row in the middle of the list";
    const QString name = chosen->value(QStringLiteral("text")).toString();
    click(*chosen);
    const int shownAt = centreY(*chosen);

    // Into its editor and back: the list is read again and stays where it was.
    const qsizetype reloads = firstOutput().count(QStringLiteral("Connection lists:"));
    const std::optional<QJsonObject> info = onTheLineOf(*chosen, QStringLiteral("info"));
    ASSERT_TRUE(info);
    click(*info);
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("backButton"))));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return firstOutput().count(QStringLiteral("Connection lists:")) > reloads; }, 10000))
        << "the list was not read again";
    const auto rowStaysPut = [&] {
        const QJsonArray again = shownItems(saying(name));
        return !again.isEmpty() && std::abs(centreY(again.first().toObject()) - shownAt) <= 2;
    };
    EXPECT_TRUE(QTest::qWaitFor(rowStaysPut, 5000)) << name.toStdString() << " moved or left the screen";
}

} // namespace

// A configuration shared from its row's menu: the link goes to the clipboard, and the code the QR dialog
// draws is read back by the QR import, from a picture file and from the screen, as the same configuration;
// the editor's toolbar shares the same link.
TEST_F(WindowTest, ShareLinkGoesToTheClipboardAndItsQrCodeImportsAsTheSameConfiguration) {
    for (const char* tool : {"xclip", "import", "display"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << "needs xclip and ImageMagick";
    }
    const QString folder = profile.filePath(QStringLiteral("qr"));
    QDir().mkpath(folder);
    workingDirectory = folder;
    const std::optional<Configuration> original = ImportService::createConfigFromUrl(QStringLiteral(
        "vless://b831381d-6324-4d53-ad4f-8cda48b30811@127.0.0.1:8443?security=reality&sni=www.example.com&fp=chrome"
        "&pbk=Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw&sid=6ba85179e30d4fc2&type=grpc&serviceName=svc"
        "&flow=xtls-rprx-vision#%D0%9E%D0%B1%D1%89%D0%B8%D0%B9%20%D1%81%D0%B5%D1%80%D0%B2%D0%B5%D1%80"));
    ASSERT_TRUE(original.has_value());
    {
        QDir(profile.path()).mkpath(QStringLiteral("data/Kelmora"));
        PreferencesStore store(storePath());
        ConfigsManager(store).encodeConfig(QString(), *original);
    }
    const auto storedConfigurations = [this] {
        PreferencesStore store(storePath());
        ConfigsManager configs(store);
        std::vector<Configuration> all;
        for (const QString& id : configs.decodeConfigList())
            all.push_back(*configs.decodeConfig(id));
        return all;
    };
    const auto expectSameAsOriginal = [&](const Configuration& read) {
        EXPECT_EQ(read.configType, original->configType);
        EXPECT_EQ(read.remarks, original->remarks);
        EXPECT_EQ(read.singBoxOutbound->toJson().dump(), original->singBoxOutbound->toJson().dump());
    };
    startWindow();

    const auto openRowMenu = [this] {
        const std::optional<QJsonObject> row = waitForItem(saying(QStringLiteral("Общий сервер")));
        ASSERT_TRUE(row) << firstOutput().toStdString();
        rightClick(*row);
    };
    openRowMenu();
    ASSERT_TRUE(clickWhenShown(saying(QStringLiteral("Скопировать ссылку"))));
    EXPECT_TRUE(waitForItem(saying(QStringLiteral("Ссылка скопирована в буфер обмена"))));
    const std::optional<QByteArray> clipboard = runOnDisplay(
        QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    ASSERT_TRUE(clipboard);
    EXPECT_EQ(QString::fromUtf8(*clipboard), ShareLinkWriter::link(*original));

    // The dialog's code, photographed from the screen.
    openRowMenu();
    ASSERT_TRUE(clickWhenShown(saying(QStringLiteral("QR-код"))));
    const std::optional<QJsonObject> code = waitForItem(named(QStringLiteral("qrImage")));
    ASSERT_TRUE(code) << firstOutput().toStdString();
    QTest::qWait(500); // the dialog's opening animation
    const QJsonObject rect = code->value(QStringLiteral("rect")).toObject();
    const QString crop = QStringLiteral("%1x%2+%3+%4")
                             .arg(rect.value(QStringLiteral("width")).toInt())
                             .arg(rect.value(QStringLiteral("height")).toInt())
                             .arg(rect.value(QStringLiteral("x")).toInt())
                             .arg(rect.value(QStringLiteral("y")).toInt());
    const QString picture = folder + QStringLiteral("/code.png");
    ASSERT_TRUE(runOnDisplay(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                        QStringLiteral("-crop"), crop, picture}));
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("closeButton"))));
    ASSERT_TRUE(waitUntilGone(named(QStringLiteral("qrImage"))));

    // From the picture file.
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("importMenu"))));
    ASSERT_TRUE(clickWhenShown(saying(QStringLiteral("Импорт QR-кода из файла"))));
    chooseFileInDialog(QStringLiteral("code.png"));
    ASSERT_TRUE(waitForItem(saying(QStringLiteral("Успешно")))) << firstOutput().toStdString();
    std::vector<Configuration> stored = storedConfigurations();
    ASSERT_EQ(stored.size(), 2U);
    expectSameAsOriginal(stored[1]);
    ASSERT_TRUE(waitUntilGone(saying(QStringLiteral("Успешно"))));

    // From the screen: the picture shown by another program beside the window.
    const QRect window = windowRect();
    QProcess viewer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    viewer.setProcessEnvironment(env);
    viewer.start(QStringLiteral("display"),
                 {QStringLiteral("-geometry"), QStringLiteral("+%1+20").arg(window.right() + 20), picture});
    ASSERT_TRUE(viewer.waitForStarted());
    ASSERT_TRUE(runOnDisplay(QStringLiteral("xdotool"),
                             {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                              QStringLiteral("--name"), QStringLiteral("code.png")}));
    QTest::qWait(500); // drawn once mapped
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("importMenu"))));
    ASSERT_TRUE(clickWhenShown(saying(QStringLiteral("Импорт QR-кода с экрана"))));
    EXPECT_TRUE(waitForItem(saying(QStringLiteral("Успешно")))) << firstOutput().toStdString();
    viewer.kill();
    viewer.waitForFinished(5000);
    stored = storedConfigurations();
    ASSERT_EQ(stored.size(), 3U);
    expectSameAsOriginal(stored[2]);

    // With no code on the screen, the notice says so.
    ASSERT_TRUE(waitUntilGone(saying(QStringLiteral("Успешно"))));
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("importMenu"))));
    ASSERT_TRUE(clickWhenShown(saying(QStringLiteral("Импорт QR-кода с экрана"))));
    EXPECT_TRUE(waitForItem(saying(QStringLiteral("На экране не найден QR-код"))));

    // The editor's toolbar shares the same way.
    QFile other(folder + QStringLiteral("/other.txt"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("something else");
    other.close();
    ASSERT_TRUE(runOnDisplay(QStringLiteral("xclip"),
                             {QStringLiteral("-selection"), QStringLiteral("clipboard"), other.fileName()}));
    const std::optional<QJsonObject> row = waitForItem(saying(QStringLiteral("Общий сервер")));
    ASSERT_TRUE(row);
    const std::optional<QJsonObject> info = onTheLineOf(*row, QStringLiteral("info"));
    ASSERT_TRUE(info);
    click(*info);
    // With its four actions beside it, the editor's title is still shown whole.
    const std::optional<QJsonObject> title = waitForItem(saying(QStringLiteral("Настройка конфигурации")));
    ASSERT_TRUE(title);
    EXPECT_FALSE(title->value(QStringLiteral("truncated")).toBool(true)) << "the title is cut short";
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("copyLink"))));
    EXPECT_TRUE(waitForItem(saying(QStringLiteral("Ссылка скопирована в буфер обмена"))));
    const std::optional<QByteArray> fromEditor = runOnDisplay(
        QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    ASSERT_TRUE(fromEditor);
    EXPECT_EQ(QString::fromUtf8(*fromEditor), ShareLinkWriter::link(*original));
    ASSERT_TRUE(clickWhenShown(named(QStringLiteral("qrCode"))));
    EXPECT_TRUE(waitForItem(named(QStringLiteral("qrImage"))));
}

// The "host" of a WebSocket link is the editor's Host field.
TEST_F(WindowTest, TheEditorShowsTheHostOfAWebSocketLink) {
    const std::optional<Configuration> configuration = ImportService::createConfigFromUrl(QStringLiteral(
        "vless://b831381d-6324-4d53-ad4f-8cda48b30811@127.0.0.1:443?type=ws&host=cdn.example&path=%2Fws&security=none"
        "#Fronted"));
    ASSERT_TRUE(configuration.has_value());
    {
        QDir(profile.path()).mkpath(QStringLiteral("data/Kelmora"));
        PreferencesStore store(storePath());
        ConfigsManager(store).encodeConfig(QString(), *configuration);
    }
    startWindow();
    const std::optional<QJsonObject> row = waitForItem(saying(QStringLiteral("Fronted")));
    ASSERT_TRUE(row) << firstOutput().toStdString();
    const std::optional<QJsonObject> info = onTheLineOf(*row, QStringLiteral("info"));
    ASSERT_TRUE(info);
    click(*info);
    ASSERT_TRUE(waitForItem(saying(QStringLiteral("Настройка конфигурации"))));
    std::optional<QJsonObject> host;
    for (int turn = 0; turn < 10 && !host; ++turn) {
        host = waitForItem(named(QStringLiteral("input_wsHost")), 1000);
        if (!host)
            wheel(false); // further down the editor
    }
    ASSERT_TRUE(host) << firstOutput().toStdString();
    EXPECT_EQ(host->value(QStringLiteral("text")).toString(), QStringLiteral("cdn.example"));
}
