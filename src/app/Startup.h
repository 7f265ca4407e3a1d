#pragma once

#include <QStringList>

#include <optional>

class QQmlApplicationEngine;
class QQuickWindow;
class UrlSchemeService;

// The fixed start-up order. Each waited step finishes before the next begins; a step that fails
// ends the start with a clear message and a non-zero exit code instead of a window that half works.
namespace Startup {

// Claims the single instance. Returns std::nullopt for the first instance, else the exit code (0: the
// running instance has been handed this start's link or "wakeup").
std::optional<int> claimInstance(UrlSchemeService& urlScheme, const QStringList& arguments);

// Runs the waited steps. Returns std::nullopt to go on with the window, else the exit code.
std::optional<int> runWaitedSteps();

// Loads the interface root into the engine, handing it the single-instance service. Returns the
// window, or nullptr when it could not be loaded.
QQuickWindow* startInterface(QQmlApplicationEngine& engine, UrlSchemeService& urlScheme);

// Shows a start-up failure (console, log and, on a real display, a message box).
void reportFatal(const QString& message);

} // namespace Startup
