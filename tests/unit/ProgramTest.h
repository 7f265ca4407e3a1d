#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QPoint>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

// The real program started as separate processes in a profile of the test's own (HOME and the XDG folders in a
// temporary folder): the first instance, and second starts that hand their arguments over to it. Offscreen, or
// on a virtual X server of the test's own when real keyboard input is needed. The system proxy that connecting
// sets goes to GSETTINGS_BACKEND=memory, never to the desktop of whoever runs the tests.
//
// On the virtual X server the test sees the windows through the program's interface inspector (a socket in
// the profile's runtime folder, see UiInspector) and acts on them with xdotool: real pointer and key events.
class ProgramTest : public testing::Test {
protected:
    explicit ProgramTest(QString program);

    void SetUp() override;
    void TearDown() override;

    // Starts Xvfb on a display numbered from `displayBase` and this process; false when Xvfb or xdotool is missing.
    bool startXvfb(int displayBase);
    void pressKey(const QString& key);
    void typeText(const QString& text);

    // What the program's windows show: one object per visible item that has an object name or a text,
    // with "name", "text", "type", "enabled", "checked" (where it has one), "focused" (on the item with the
    // keyboard focus) and "rect" (its visible part in screen coordinates).
    using ItemMatch = std::function<bool(const QJsonObject&)>;
    [[nodiscard]] static ItemMatch named(const QString& name);
    [[nodiscard]] static ItemMatch saying(const QString& text);
    [[nodiscard]] QJsonArray shownItems();
    [[nodiscard]] QJsonArray shownItems(const ItemMatch& match);
    // Waits until a matching item is shown and gives the first one (in drawing order).
    std::optional<QJsonObject> waitForItem(const ItemMatch& match, int timeoutMs = 15000);
    bool waitUntilGone(const ItemMatch& match, int timeoutMs = 15000);
    // A figure the inspector reports beside the windows: "screens" (on the window's stack) or
    // "recordPasses" (full reads of the stored records so far); -1 when the inspector does not answer.
    [[nodiscard]] qint64 inspectorFigure(const QString& name);
    // The main window's geometry in screen coordinates (empty while it is not shown).
    [[nodiscard]] QRect windowRect();
    // True while the main window is shown: visible and not minimised.
    [[nodiscard]] bool windowShown();
    // A left click (or `times` clicks in a row) in the middle of the item's visible part.
    void click(const QJsonObject& item, int times = 1);
    // A right-button click in the middle of the item's visible part.
    void rightClick(const QJsonObject& item);
    // Runs a program against the virtual X server (DISPLAY set); gives its standard output, none when it fails.
    std::optional<QByteArray> runOnDisplay(const QString& program, const QStringList& arguments);
    // Waits for a matching item and clicks it; false when none appeared.
    bool clickWhenShown(const ItemMatch& match, int timeoutMs = 15000);
    // Moves the pointer to a point on the screen; turns the wheel one step there.
    void pointAt(QPoint point);
    void wheel(bool up);
    // Presses the left button at `from`, moves in steps to `to` and releases it there.
    void drag(QPoint from, QPoint to);

    [[nodiscard]] QString runtimeDir() const;
    // The single-instance socket the first instance makes.
    [[nodiscard]] virtual QString endpoint() const;
    [[nodiscard]] QString inspectorPath() const;
    [[nodiscard]] QString storePath() const;
    [[nodiscard]] virtual QProcessEnvironment environment() const;

    // Starts the first instance (through a wrapper such as setpriv when given, with the program's own
    // arguments) and waits for its endpoint.
    void startFirst(const QStringList& wrapper = {}, const QStringList& arguments = {});
    // Runs a second start to its end; gives its exit code (-1 when it hangs or crashes) and keeps its output.
    int runSecond(const QStringList& arguments);

    // Everything the first instance has printed so far.
    QString firstOutput();
    bool firstSays(const QString& text, int timeoutMs = 10000);

    QString program;
    // Where the first instance runs, when set.
    QString workingDirectory;
    QTemporaryDir profile;
    QString display;
    std::unique_ptr<QProcess> xvfb;
    std::unique_ptr<QProcess> first;
    QString collected;
    QString secondOutput;

private:
    void xdotool(const QStringList& arguments);
    [[nodiscard]] QJsonArray windows();
    [[nodiscard]] QJsonObject inspect();
};
