// The wiring of the program's services: what follows a reset of the settings.
#include "AppServices.h"
#include "TestSupport.h"
#include "storage/ConfigsManager.h"
#include "storage/SettingsManager.h"
#include "theme/ThemeManager.h"

#include <gtest/gtest.h>

TEST(AppServicesTest, ThemeAndSelectionAreReadAgainAfterEitherReset) {
    for (const bool hard : {true, false}) {
        TempStore temp;
        SettingsManager settings{temp.store(), [] { return true; }};
        ThemeManager theme(temp.store());
        ConfigsManager configs(temp.store());
        AppServices::followResets(settings, theme, configs);
        theme.toggleTheme(false);
        temp.store().setString(QStringLiteral("selected_config"), QStringLiteral("abc"));
        configs.initConfigurations();
        ASSERT_EQ(configs.selectedConfigNotifier(), QStringLiteral("abc"));

        if (hard) {
            settings.hardReset();
            EXPECT_TRUE(theme.isDark());
            EXPECT_EQ(configs.selectedConfigNotifier(), ConfigsManager::noSelection);
        } else {
            // Outside the settings nothing changes, and what is read again is still the same.
            temp.store().setBool(ThemeManager::key, true); // as written by another path
            settings.resetSettings();
            EXPECT_TRUE(theme.isDark());
            EXPECT_EQ(configs.selectedConfigNotifier(), QStringLiteral("abc"));
        }
    }
}
