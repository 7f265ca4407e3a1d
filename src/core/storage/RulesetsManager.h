#pragma once

#include "dto/Ruleset.h"
#include "storage/RulesetStore.h"

// The user's routing rules: "rulesets" and "ruleset_" + identifier.
class RulesetsManager : public RulesetStore<Ruleset> {
public:
    static inline const QString listKey = QStringLiteral("rulesets");
    static inline const QString entryPrefix = QStringLiteral("ruleset");

    explicit RulesetsManager(PreferencesStore& store) : RulesetStore(store, listKey, entryPrefix) {}
    static RulesetsManager& shared();
};
