#pragma once

#include "dto/RulesetApp.h"
#include "storage/RulesetStore.h"

// The per-application routing rules: "rulesets_for_apps" and "ruleset_for_app_" + identifier.
class RulesetsForAppsManager : public RulesetStore<RulesetApp> {
public:
    static inline const QString listKey = QStringLiteral("rulesets_for_apps");
    static inline const QString entryPrefix = QStringLiteral("ruleset_for_app");

    explicit RulesetsForAppsManager(PreferencesStore& store) : RulesetStore(store, listKey, entryPrefix) {}
    static RulesetsForAppsManager& shared();
};
