#include "ProgramTest.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// The platform theme the window program starts with in a desktop session, read from Qt's own report of the
// plugins it loads (QT_DEBUG_PLUGINS): the theme decides which file dialogs the user gets.
class PlatformThemeTest : public ProgramTest {
protected:
    PlatformThemeTest() : ProgramTest(QStringLiteral(KELMORA_PROGRAM)) {}

    void SetUp() override {
        ProgramTest::SetUp();
        if (!startXvfb(920))
            GTEST_SKIP() << "needs Xvfb and xdotool";
    }

    QProcessEnvironment environment() const override {
        QProcessEnvironment env = ProgramTest::environment();
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), desktop);
        if (!chosenTheme.isEmpty())
            env.insert(QStringLiteral("QT_QPA_PLATFORMTHEME"), chosenTheme);
        env.insert(QStringLiteral("QT_DEBUG_PLUGINS"), QStringLiteral("1"));
        return env;
    }

    // The theme plugin Qt loaded, by its library's name.
    QString loadedTheme() {
        startFirst();
        EXPECT_TRUE(waitForItem(named(QStringLiteral("connectButton")))) << firstOutput().toStdString();
        static const QRegularExpression loaded(QStringLiteral("\"[^\"]*/platformthemes/([^\"/]+)\" loaded library"));
        const QRegularExpressionMatch match = loaded.match(firstOutput());
        return match.hasMatch() ? match.captured(1) : QString();
    }

    QString desktop;
    QString chosenTheme;
};

} // namespace

// Plasma without its own Qt theme plugin: the file dialogs come through the desktop portal (Plasma's Breeze ones).
TEST_F(PlatformThemeTest, PlasmaGetsTheDesktopPortal) {
    desktop = QStringLiteral("KDE");
    EXPECT_EQ(loadedTheme(), QStringLiteral("libqxdgdesktopportal.so")) << firstOutput().toStdString();
}

TEST_F(PlatformThemeTest, GnomeKeepsItsGtkTheme) {
    desktop = QStringLiteral("GNOME");
    EXPECT_EQ(loadedTheme(), QStringLiteral("libqgtk3.so")) << firstOutput().toStdString();
}

TEST_F(PlatformThemeTest, AThemeTheUserChoseIsKept) {
    desktop = QStringLiteral("KDE");
    chosenTheme = QStringLiteral("gtk3");
    EXPECT_EQ(loadedTheme(), QStringLiteral("libqgtk3.so")) << firstOutput().toStdString();
}
