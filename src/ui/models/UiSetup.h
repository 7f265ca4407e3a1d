#pragma once

class QQmlEngine;

// What every interface needs before QML loads: the fonts, the browser launcher behind
// Utils::openUrl, Qt's own dialog texts in Russian, and the icon provider of an engine.
namespace UiSetup {

void loadFonts();
void installUrlLauncher();
// Qt's own file dialog (shown where the desktop offers none) and its buttons speak Russian like the rest.
void installQtTexts();
void prepareEngine(QQmlEngine& engine);

} // namespace UiSetup
