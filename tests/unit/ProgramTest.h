#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// The real program started as separate processes in a profile of the test's own (HOME and the XDG folders in a
// temporary folder): the first instance, and second starts that hand their arguments over to it. Offscreen, or
// on a virtual X server of the test's own when real keyboard input is needed. The system proxy that connecting
// sets goes to GSETTINGS_BACKEND=memory, never to the desktop of whoever runs the tests.
class ProgramTest : public testing::Test {
protected:
    explicit ProgramTest(QString program);

    void SetUp() override;
    void TearDown() override;

    // Starts Xvfb on a display numbered from `displayBase` and this process; false when Xvfb or xdotool is missing.
    bool startXvfb(int displayBase);
    void pressKey(const QString& key);

    [[nodiscard]] QString runtimeDir() const;
    [[nodiscard]] QString endpoint() const;
    [[nodiscard]] QString storePath() const;
    [[nodiscard]] virtual QProcessEnvironment environment() const;

    // Starts the first instance (through a wrapper such as setpriv when given) and waits for its endpoint.
    void startFirst(const QStringList& wrapper = {});
    // Runs a second start to its end; gives its exit code (-1 when it hangs or crashes) and keeps its output.
    int runSecond(const QStringList& arguments);

    // Everything the first instance has printed so far.
    QString firstOutput();
    bool firstSays(const QString& text, int timeoutMs = 10000);

    QString program;
    QTemporaryDir profile;
    QString display;
    std::unique_ptr<QProcess> xvfb;
    std::unique_ptr<QProcess> first;
    QString collected;
    QString secondOutput;
};
