#include "TestSupport.h"
#include "storage/WindowStateManager.h"

#include <gtest/gtest.h>

namespace {

class WindowStateManagerTest : public testing::Test {
protected:
    WindowStateManagerTest() : settings(temp.store(), [] { return false; }), state(settings) {
        settings.initSettings();
    }

    void setSavePosition(bool on) { settings.setPreferenceValue(AppConfig::prefAppSavePosition, on); }

    TempStore temp;
    SettingsManager settings;
    WindowStateManager state;
};

struct SizeCase {
    std::optional<int> width;
    std::optional<int> height;
    QSize expected;
};

class RestoredSizeTest : public WindowStateManagerTest, public testing::WithParamInterface<SizeCase> {};

TEST_P(RestoredSizeTest, IsClampedToTheWindowLimits) {
    if (GetParam().width)
        settings.setValue(WindowStateManager::keyWidth, PrefValue(qint64(*GetParam().width)));
    if (GetParam().height)
        settings.setValue(WindowStateManager::keyHeight, PrefValue(qint64(*GetParam().height)));
    EXPECT_EQ(state.savedState().size, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RestoredSizeTest,
                         testing::Values(SizeCase{std::nullopt, std::nullopt, QSize(480, 650)},
                                         SizeCase{2000, std::nullopt, QSize(650, 650)},
                                         SizeCase{std::nullopt, 100, QSize(480, 560)},
                                         SizeCase{600, 900, QSize(600, 900)}, SizeCase{100, 5000, QSize(470, 1200)}));

TEST_F(WindowStateManagerTest, SizeIsSavedWhateverThePositionSettingSays) {
    state.onWindowResize(600.9, 900.2);
    EXPECT_EQ(state.savedState().size, QSize(600, 900));
}

TEST_F(WindowStateManagerTest, PositionIsOnlySavedAndRestoredWhenSavingIsOn) {
    state.onWindowMove(120.7, -40.7);
    EXPECT_FALSE(settings.getValue<int>(WindowStateManager::keyX).has_value());
    EXPECT_FALSE(state.savedState().position.has_value());

    setSavePosition(true);
    state.onWindowMove(120.7, -40.7);
    ASSERT_TRUE(state.savedState().position.has_value());
    EXPECT_EQ(*state.savedState().position, QPoint(120, -40)) << "truncated towards zero, used unchanged";

    setSavePosition(false);
    EXPECT_FALSE(state.savedState().position.has_value()) << "a stored position is ignored when saving is off";
}

TEST_F(WindowStateManagerTest, PositionNeedsBothCoordinates) {
    setSavePosition(true);
    settings.setValue(WindowStateManager::keyX, PrefValue(qint64(10)));
    EXPECT_FALSE(state.savedState().position.has_value());
}

TEST_F(WindowStateManagerTest, ValueOfAnotherTypeCountsAsAbsent) {
    settings.setValue(WindowStateManager::keyWidth, PrefValue(QStringLiteral("wide")));
    EXPECT_EQ(state.savedState().size, QSize(480, 650));
}

} // namespace
