#include "ProgramTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QRect>
#include <QStandardPaths>
#include <QTest>

#include <unistd.h>

ProgramTest::ProgramTest(QString programPath) : program(std::move(programPath)) {}

void ProgramTest::SetUp() {
    ASSERT_TRUE(profile.isValid());
    for (const char* folder : {"data", "config", "cache", "runtime"})
        QDir(profile.path()).mkpath(QString::fromLatin1(folder));
    QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void ProgramTest::TearDown() {
    if (first) {
        first->kill();
        first->waitForFinished(5000);
    }
    if (xvfb) {
        // Ended by SIGTERM, Xvfb removes its lock file and socket; a killed one leaves them, and a later
        // server on that display number would refuse to start.
        xvfb->terminate();
        if (!xvfb->waitForFinished(5000)) {
            xvfb->kill();
            xvfb->waitForFinished(5000);
        }
    }
}

bool ProgramTest::startXvfb(int displayBase) {
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        return false;
    // A display number that no server holds: neither a running one nor one that was killed and left its
    // lock file behind.
    int number = displayBase + (::getpid() % 300);
    while (QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
        ++number;
    display = QStringLiteral(":%1").arg(number);
    xvfb = std::make_unique<QProcess>();
    xvfb->start(QStringLiteral("Xvfb"),
                {display, QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                 QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    return xvfb->waitForStarted(5000) &&
           QTest::qWaitFor([&] { return QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X") + display.mid(1)); },
                           5000);
}

void ProgramTest::xdotool(const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("xdotool"), arguments);
    process.waitForFinished(5000);
    QTest::qWait(300);
}

void ProgramTest::pressKey(const QString& key) {
    xdotool({QStringLiteral("key"), key});
}

void ProgramTest::typeText(const QString& text) {
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
}

ProgramTest::ItemMatch ProgramTest::named(const QString& name) {
    return [name](const QJsonObject& item) { return item.value(QStringLiteral("name")).toString() == name; };
}

ProgramTest::ItemMatch ProgramTest::saying(const QString& text) {
    return [text](const QJsonObject& item) { return item.value(QStringLiteral("text")).toString() == text; };
}

QJsonArray ProgramTest::windows() {
    return inspect().value(QStringLiteral("windows")).toArray();
}

qint64 ProgramTest::inspectorFigure(const QString& name) {
    const QJsonValue value = inspect().value(name);
    return value.isDouble() ? qint64(value.toDouble()) : -1;
}

QJsonObject ProgramTest::inspect() {
    QLocalSocket socket;
    socket.connectToServer(inspectorPath());
    if (!socket.waitForConnected(2000))
        return {};
    socket.write("items\n");
    socket.flush();
    QByteArray answer;
    while (!answer.endsWith('\n') && socket.waitForReadyRead(5000))
        answer += socket.readAll();
    return QJsonDocument::fromJson(answer).object();
}

QJsonArray ProgramTest::shownItems() {
    QJsonArray items;
    for (const QJsonValue& window : windows()) {
        for (const QJsonValue& item : window.toObject().value(QStringLiteral("items")).toArray())
            items.append(item);
    }
    return items;
}

QJsonArray ProgramTest::shownItems(const ItemMatch& match) {
    QJsonArray found;
    for (const QJsonValue& item : shownItems()) {
        if (match(item.toObject()))
            found.append(item);
    }
    return found;
}

std::optional<QJsonObject> ProgramTest::waitForItem(const ItemMatch& match, int timeoutMs) {
    std::optional<QJsonObject> found;
    (void)QTest::qWaitFor(
        [&] {
            firstOutput();
            const QJsonArray items = shownItems(match);
            if (!items.isEmpty())
                found = items.first().toObject();
            return found.has_value();
        },
        timeoutMs);
    return found;
}

bool ProgramTest::waitUntilGone(const ItemMatch& match, int timeoutMs) {
    return QTest::qWaitFor(
        [&] {
            firstOutput();
            return shownItems(match).isEmpty();
        },
        timeoutMs);
}

QRect ProgramTest::windowRect() {
    for (const QJsonValue& value : windows()) {
        const QJsonObject window = value.toObject();
        if (window.value(QStringLiteral("title")).toString() == QStringLiteral("Kelmora") &&
            window.value(QStringLiteral("visible")).toBool()) {
            const QJsonObject rect = window.value(QStringLiteral("rect")).toObject();
            return {rect.value(QStringLiteral("x")).toInt(), rect.value(QStringLiteral("y")).toInt(),
                    rect.value(QStringLiteral("width")).toInt(), rect.value(QStringLiteral("height")).toInt()};
        }
    }
    return {};
}

bool ProgramTest::windowShown() {
    for (const QJsonValue& value : windows()) {
        const QJsonObject window = value.toObject();
        if (window.value(QStringLiteral("title")).toString() == QStringLiteral("Kelmora"))
            return window.value(QStringLiteral("visible")).toBool() &&
                   !window.value(QStringLiteral("minimized")).toBool();
    }
    return false;
}

void ProgramTest::click(const QJsonObject& item, int times) {
    const QJsonObject rect = item.value(QStringLiteral("rect")).toObject();
    const int x = rect.value(QStringLiteral("x")).toInt() + rect.value(QStringLiteral("width")).toInt() / 2;
    const int y = rect.value(QStringLiteral("y")).toInt() + rect.value(QStringLiteral("height")).toInt() / 2;
    xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y)});
    xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(times), QStringLiteral("--delay"),
             QStringLiteral("80"), QStringLiteral("1")});
}

void ProgramTest::rightClick(const QJsonObject& item) {
    const QJsonObject rect = item.value(QStringLiteral("rect")).toObject();
    const int x = rect.value(QStringLiteral("x")).toInt() + rect.value(QStringLiteral("width")).toInt() / 2;
    const int y = rect.value(QStringLiteral("y")).toInt() + rect.value(QStringLiteral("height")).toInt() / 2;
    xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y)});
    xdotool({QStringLiteral("click"), QStringLiteral("3")});
}

std::optional<QByteArray> ProgramTest::runOnDisplay(const QString& program, const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!process.waitForFinished(15000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

bool ProgramTest::clickWhenShown(const ItemMatch& match, int timeoutMs) {
    const std::optional<QJsonObject> item = waitForItem(match, timeoutMs);
    if (item)
        click(*item);
    return item.has_value();
}

void ProgramTest::pointAt(QPoint point) {
    xdotool({QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y())});
}

void ProgramTest::wheel(bool up) {
    xdotool({QStringLiteral("click"), up ? QStringLiteral("4") : QStringLiteral("5")});
}

void ProgramTest::drag(QPoint from, QPoint to) {
    xdotool({QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y())});
    xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    constexpr int steps = 5;
    for (int step = 1; step <= steps; ++step) {
        const QPoint at = from + (to - from) * step / steps;
        xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
    }
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
}

QString ProgramTest::runtimeDir() const {
    return profile.filePath(QStringLiteral("runtime"));
}

QString ProgramTest::endpoint() const {
    return runtimeDir() + QStringLiteral("/kelmora-instance.sock");
}

QString ProgramTest::inspectorPath() const {
    return runtimeDir() + QStringLiteral("/ui-inspector.sock");
}

QString ProgramTest::storePath() const {
    return profile.filePath(QStringLiteral("data/Kelmora/preferences.sqlite"));
}

QProcessEnvironment ProgramTest::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (display.isEmpty()) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), display);
    }
    env.insert(QStringLiteral("HOME"), profile.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), profile.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), profile.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), profile.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
    env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    env.insert(QStringLiteral("KELMORA_UI_INSPECTOR"), inspectorPath());
    // No desktop: Qt's own dialogs, whatever desktop the tests run in.
    env.remove(QStringLiteral("QT_QPA_PLATFORMTHEME"));
    env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    return env;
}

void ProgramTest::startFirst(const QStringList& wrapper, const QStringList& arguments) {
    first = std::make_unique<QProcess>();
    first->setProcessEnvironment(environment());
    first->setProcessChannelMode(QProcess::MergedChannels);
    if (!workingDirectory.isEmpty())
        first->setWorkingDirectory(workingDirectory);
    if (wrapper.isEmpty())
        first->start(program, arguments);
    else
        first->start(wrapper.first(), wrapper.mid(1) + QStringList{program} + arguments);
    ASSERT_TRUE(first->waitForStarted(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(endpoint()); }, 20000)) << firstOutput().toStdString();
}

int ProgramTest::runSecond(const QStringList& arguments) {
    QProcess second;
    second.setProcessEnvironment(environment());
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(program, arguments);
    if (!second.waitForFinished(20000)) {
        second.kill();
        second.waitForFinished(5000);
        return -1;
    }
    secondOutput = QString::fromUtf8(second.readAll());
    return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
}

QString ProgramTest::firstOutput() {
    if (first)
        collected += QString::fromUtf8(first->readAll());
    return collected;
}

bool ProgramTest::firstSays(const QString& text, int timeoutMs) {
    return QTest::qWaitFor([&] { return firstOutput().contains(text); }, timeoutMs);
}
