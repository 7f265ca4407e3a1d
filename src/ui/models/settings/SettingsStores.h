#pragma once

#include "storage/RulesetsDirectManager.h"
#include "storage/RulesetsForAppsManager.h"
#include "storage/RulesetsManager.h"
#include "storage/SettingsManager.h"

// The stores the settings and routing screens read and write. Screens created from QML use the
// process-wide ones; tests pass stores on a temporary database.
struct SettingsStores {
    SettingsManager* settings;
    RulesetsManager* rulesets;
    RulesetsForAppsManager* apps;
    RulesetsDirectManager* direct;

    static SettingsStores shared() {
        return {&SettingsManager::shared(), &RulesetsManager::shared(), &RulesetsForAppsManager::shared(),
                &RulesetsDirectManager::shared()};
    }
};
