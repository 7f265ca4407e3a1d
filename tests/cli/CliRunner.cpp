#include "CliRunner.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

QString CliRunner::program() {
    return QStringLiteral(KELMORA_CLI);
}

QStringList CliRunner::Result::outLines() const {
    QStringList lines = out.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QMap<QString, QString> CliRunner::Result::outcomes() const {
    QMap<QString, QString> byId;
    for (const QString& line : outLines()) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() == 2)
            byId[fields[0]] = fields[1];
        else
            byId[line] = QStringLiteral("malformed");
    }
    return byId;
}

bool CliRunner::isDelay(const QString& outcome) {
    return QRegularExpression(QStringLiteral("^\\d+$")).match(outcome).hasMatch();
}

CliRunner::CliRunner() : m_environment(QProcessEnvironment::systemEnvironment()) {
    const QDir home(m_home.path());
    for (const char* folder : {"data", "config", "cache", "runtime"})
        home.mkpath(QString::fromLatin1(folder));
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_environment.insert(QStringLiteral("HOME"), home.path());
    m_environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    m_environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    // GSettings keeps its values in XDG_CONFIG_HOME/glib-2.0/settings/keyfile: shared by every process
    // of the test (unlike the in-memory backend), and never the desktop's own settings.
    m_environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
    m_environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
}

QString CliRunner::storePath() const {
    return m_profile.filePath(QStringLiteral("data/Kelmora/preferences.sqlite"));
}
QString CliRunner::workingDirectory() const {
    return m_profile.filePath(QStringLiteral("runtime/kelmora"));
}
QString CliRunner::endpoint() const {
    return m_profile.filePath(QStringLiteral("runtime/kelmora-instance.sock"));
}

QStringList CliRunner::profileArguments(const QStringList& arguments) const {
    return QStringList{QStringLiteral("--profile"), m_profile.path()} + arguments;
}

CliRunner::Result CliRunner::run(const QStringList& arguments, const QByteArray& input) const {
    return runBare(profileArguments(arguments), input);
}

CliRunner::Result CliRunner::runBare(const QStringList& arguments, const QByteArray& input) const {
    QProcess process;
    process.setProcessEnvironment(m_environment);
    process.start(program(), arguments);
    Result result;
    if (!process.waitForStarted(10000))
        return result;
    process.write(input);
    process.closeWriteChannel();
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 60000)) {
        process.kill();
        process.waitForFinished(5000);
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

QString CliRunner::gsettings(const QString& schema, const QString& key) const {
    QProcess process;
    process.setProcessEnvironment(m_environment);
    process.start(QStringLiteral("gsettings"), {QStringLiteral("get"), schema, key});
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

void CliRunner::setGsettings(const QString& schema, const QString& key, const QString& value) const {
    QProcess process;
    process.setProcessEnvironment(m_environment);
    process.start(QStringLiteral("gsettings"), {QStringLiteral("set"), schema, key, value});
    process.waitForFinished(10000);
}
