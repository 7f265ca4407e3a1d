#pragma once

#include <QStringList>

#include <optional>

class QQmlApplicationEngine;

// The fixed start-up order. Each waited step finishes before the next begins; a step that fails
// ends the start with a clear message and a non-zero exit code instead of a window that half works.
namespace Startup {

// Runs the waited steps. Returns std::nullopt to go on with the window, else the exit code.
std::optional<int> runWaitedSteps(const QStringList& arguments);

// Loads the interface root into the engine. Returns false when it could not be loaded.
bool startInterface(QQmlApplicationEngine& engine);

// Shows a start-up failure (console, log and, on a real display, a message box).
void reportFatal(const QString& message);

} // namespace Startup
