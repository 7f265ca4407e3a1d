#include "ProgramTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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
    for (auto* process : {first.get(), xvfb.get()}) {
        if (process) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}

bool ProgramTest::startXvfb(int displayBase) {
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        return false;
    display = QStringLiteral(":%1").arg(displayBase + (::getpid() % 300));
    xvfb = std::make_unique<QProcess>();
    xvfb->start(QStringLiteral("Xvfb"), {display, QStringLiteral("-screen"), QStringLiteral("0"),
                                          QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                                          QStringLiteral("tcp")});
    return xvfb->waitForStarted(5000) &&
           QTest::qWaitFor([&] { return QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X") + display.mid(1)); },
                           5000);
}

void ProgramTest::pressKey(const QString& key) {
    QProcess xdotool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    xdotool.setProcessEnvironment(env);
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), key});
    xdotool.waitForFinished(5000);
    QTest::qWait(300);
}

QString ProgramTest::runtimeDir() const { return profile.filePath(QStringLiteral("runtime")); }

QString ProgramTest::endpoint() const { return runtimeDir() + QStringLiteral("/kelmora-instance.sock"); }

QString ProgramTest::storePath() const { return profile.filePath(QStringLiteral("data/Kelmora/preferences.sqlite")); }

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
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    return env;
}

void ProgramTest::startFirst(const QStringList& wrapper) {
    first = std::make_unique<QProcess>();
    first->setProcessEnvironment(environment());
    first->setProcessChannelMode(QProcess::MergedChannels);
    if (wrapper.isEmpty())
        first->start(program, {});
    else
        first->start(wrapper.first(), wrapper.mid(1) + QStringList{program});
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
