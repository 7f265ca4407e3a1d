#pragma once

class QQmlEngine;

// What every interface needs before QML loads: the fonts, the browser launcher behind
// Utils::openUrl, and the icon provider of an engine.
namespace UiSetup {

void loadFonts();
void installUrlLauncher();
void prepareEngine(QQmlEngine& engine);

} // namespace UiSetup
