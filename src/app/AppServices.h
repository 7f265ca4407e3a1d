#pragma once

// The one place where the services of other areas are plugged into the window, the tray and the deep
// links (see AppActions). Call once, before the interface loads.
class ConfigsManager;
class SettingsManager;
class ThemeManager;

namespace AppServices {

void install();

// After either reset (SettingsManager::resetDone), the other holders of stored state read it again.
void followResets(SettingsManager& settings, ThemeManager& theme, ConfigsManager& configs);

// Stops a running connection at once, on this thread (the core gives the system proxy back on its
// stop). True when there was one.
bool stopConnectionNow();

} // namespace AppServices
