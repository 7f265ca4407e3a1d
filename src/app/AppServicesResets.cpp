#include "AppServices.h"

#include "storage/ConfigsManager.h"
#include "storage/SettingsManager.h"
#include "theme/ThemeManager.h"

namespace AppServices {

void followResets(SettingsManager& settings, ThemeManager& theme, ConfigsManager& configs) {
    // Without this the window keeps the old theme and a selection that no longer exists, and the
    // connect button stays enabled with nothing to connect to.
    QObject::connect(&settings, &SettingsManager::resetDone, &theme, &ThemeManager::loadTheme);
    QObject::connect(&settings, &SettingsManager::resetDone, &configs, &ConfigsManager::initConfigurations);
}

} // namespace AppServices
