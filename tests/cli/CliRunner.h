#pragma once

#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Runs the built kelmora-cli on a temporary profile. HOME and the XDG folders point into a scratch
// folder of their own, so a command that strayed from its profile would leave traces there, never in
// the real user's home; the GNOME proxy settings live in a key file under that scratch folder.
class CliRunner {
public:
    struct Result {
        int exitCode = -1;
        QString out;
        QString err;
        [[nodiscard]] QStringList outLines() const;
        // What `test` printed, "ID<tab>OUTCOME" per line, by identifier (a line of another form is kept whole as
        // its key, with the outcome "malformed").
        [[nodiscard]] QMap<QString, QString> outcomes() const;
    };
    // True when a delay test's outcome is a delay in milliseconds (rather than "error" or "timeout").
    static bool isDelay(const QString& outcome);

    CliRunner();

    [[nodiscard]] QString profile() const { return m_profile.path(); }
    [[nodiscard]] QString home() const { return m_home.path(); }
    [[nodiscard]] QString storePath() const;
    [[nodiscard]] QString workingDirectory() const;
    [[nodiscard]] QString endpoint() const;
    [[nodiscard]] QProcessEnvironment environment() const { return m_environment; }
    void setEnvironment(const QString& name, const QString& value) { m_environment.insert(name, value); }
    // KDE Plasma's proxy settings of the scratch home (XDG_CONFIG_HOME/kioslaverc).
    [[nodiscard]] QString kioslaverc() const { return m_home.filePath(QStringLiteral("config/kioslaverc")); }
    [[nodiscard]] QStringList profileArguments(const QStringList& arguments) const;

    // Runs `kelmora-cli --profile PROFILE arguments...` to its end, letting this process's event loop
    // run meanwhile (loopback servers in the test answer the program).
    Result run(const QStringList& arguments, const QByteArray& input = {}) const;
    // Runs the program with exactly these arguments (no profile).
    Result runBare(const QStringList& arguments, const QByteArray& input = {}) const;

    // `gsettings get SCHEMA KEY` in the program's environment.
    [[nodiscard]] QString gsettings(const QString& schema, const QString& key) const;
    void setGsettings(const QString& schema, const QString& key, const QString& value) const;

    static QString program();

private:
    QTemporaryDir m_profile;
    QTemporaryDir m_home;
    QProcessEnvironment m_environment;
};
