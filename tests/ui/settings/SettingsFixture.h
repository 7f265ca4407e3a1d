#pragma once

#include "SettingsStores.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

// Fresh stores on a temporary database, as the screens see them.
class SettingsFixture : public testing::Test {
protected:
    SettingsFixture() { settings.initSettings(); }

    [[nodiscard]] SettingsStores stores() { return {&settings, &rulesets, &apps, &direct}; }

    TempStore temp;
    bool admin = false;
    SettingsManager settings{temp.store(), [this] { return admin; }};
    RulesetsManager rulesets{temp.store()};
    RulesetsForAppsManager apps{temp.store()};
    RulesetsDirectManager direct{temp.store()};
};
