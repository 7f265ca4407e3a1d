#include "RulesetsManager.h"

RulesetsManager& RulesetsManager::shared() {
    static RulesetsManager manager(PreferencesStore::shared());
    return manager;
}
