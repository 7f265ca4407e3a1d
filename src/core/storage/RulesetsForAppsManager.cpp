#include "RulesetsForAppsManager.h"

RulesetsForAppsManager& RulesetsForAppsManager::shared() {
    static RulesetsForAppsManager manager(PreferencesStore::shared());
    return manager;
}
