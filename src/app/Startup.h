#pragma once

#include <QStringList>

#include <optional>

class QQmlApplicationEngine;
class QQuickWindow;
class SingleInstanceChannel;

// The fixed start-up order. Each waited step finishes before the next begins; a step that fails
// ends the start with a clear message and a non-zero exit code instead of a window that half works.
namespace Startup {

// Before the application object exists: on KDE Plasma without Plasma's own Qt theme plugin (plasma-integration,
// which the package does not pull in), the file dialogs come through the desktop portal (Plasma's portal shows
// its Breeze dialogs) instead of Qt's generic KDE theme, which has no dialogs of its own. A theme the user chose
// (QT_QPA_PLATFORMTHEME) is left alone. Does nothing on Windows.
void choosePlatformTheme();

// Claims the single instance. Returns std::nullopt for the first instance, else the exit code (0: the
// running instance has been handed this start's link or "wakeup").
std::optional<int> claimInstance(SingleInstanceChannel& instanceChannel, const QStringList& arguments);

// Runs the waited steps. Returns std::nullopt to go on with the window, else the exit code.
std::optional<int> runWaitedSteps();

// Loads the interface root into the engine, handing it the single-instance service. Returns the
// window, or nullptr when it could not be loaded.
QQuickWindow* startInterface(QQmlApplicationEngine& engine, SingleInstanceChannel& instanceChannel);

// Shows a start-up failure: the English line in the console and the log; on a real display a message box with
// userText, or else a Russian line over the technical reason.
void reportFatal(const QString& message, const QString& userText = {});

} // namespace Startup
