/*
 * Checks the parser that cuts a log entry into runs of text with one colour each, and the mapping
 * from 256-colour numbers to colours. In these cases only 38;5;N and 0 change the colour, other
 * complete sequences are hidden, and whatever is not a complete sequence stays visible as text.
 */
#include "utils/AnsiUtil.h"

#include <gtest/gtest.h>

namespace {

using Runs = QList<AnsiUtil::Run>;
// Colours are written as alpha, red, green, blue, here fully opaque.
constexpr quint32 white = 0xFFFFFFFF;
constexpr quint32 grey250 = 0xFFBCBCBC;
constexpr quint32 red196 = 0xFFFF0000;

// Written directly as \x1B, the escape in "a~b" would take the following b as another hex digit.
QString esc(const char* text) {
    return QString::fromUtf8(text).replace(QLatin1Char('~'), QChar(0x1B));
}

} // namespace

TEST(AnsiUtil, ParsesEntriesIntoRuns) {
    struct Case {
        const char* name;
        const char* entry; // "~" stands for the escape character
        Runs runs;
    };
    // Runs are split at a sequence even if the colour stays the same, as in the bold case, but
    // sequences back to back leave no empty run between them.
    const Case cases[] = {
        {"application prefix",
         "INFO[~[38;5;250mAPP~[0m] started",
         {{"INFO[", white}, {"APP", grey250}, {"] started", white}}},
        {"basic colour ignored and hidden", "~[31mred?", {{"red?", white}}},
        {"no sequences", "plain text", {{"plain text", white}}},
        {"empty", "", {}},
        {"cut inside a sequence", "abc~[38;5;2", {{esc("abc~[38;5;2"), white}}},
        {"escape without bracket", "a~b", {{esc("a~b"), white}}},
        {"foreign character inside", "~[38;5;1xm tail", {{esc("~[38;5;1xm tail"), white}}},
        {"bold keeps the colour", "~[38;5;196mA~[1mB", {{"A", red196}, {"B", red196}}},
        {"only [0m resets", "~[38;5;196mA~[mB~[0mC", {{"A", red196}, {"B", red196}, {"C", white}}},
        {"combined codes change nothing", "~[1;38;5;196mX", {{"X", white}}},
        {"number too large", "~[38;5;99999999999999999999999mX", {{"X", white}}},
        {"sequences back to back", "~[38;5;196m~[0m~[38;5;250mY", {{"Y", grey250}}},
        {"multi-line chunk", "one\n~[38;5;196mtwo\nthr", {{"one\n", white}, {"two\nthr", red196}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AnsiUtil::parseAnsi(esc(c.entry)), c.runs) << c.name;
}

TEST(AnsiUtil, EachEntryStartsWhite) {
    EXPECT_EQ(AnsiUtil::parseAnsi(esc("~[38;5;196mred and then cut~[38;5")).front().color, red196);
    // The entry before ended in red, yet this one is white: no colour is carried from one call to
    // the next.
    EXPECT_EQ(AnsiUtil::parseAnsi(QStringLiteral("next entry")), (Runs{{"next entry", white}}));
}

TEST(AnsiUtil, Palette) {
    // From 16 to 231 the number is 16 + 36 red + 6 green + blue, each level 0 to 5 in steps of
    // 0x33: 196 is 16 + 36 * 5, pure red. From 232 the greys are 8 + 10 * (number - 232), so 250
    // gives 188, or 0xBC. Outside 0 to 255 the result is white.
    const std::pair<qint64, quint32> cases[] = {
        {0, 0xFF000000},  {1, 0xFF800000},   {7, 0xFFC0C0C0},  {8, 0xFF808080},   {15, 0xFFFFFFFF},  {16, 0xFF000000},
        {17, 0xFF000033}, {22, 0xFF003300},  {52, 0xFF330000}, {196, 0xFFFF0000}, {231, 0xFFFFFFFF}, {232, 0xFF080808},
        {250, grey250},   {255, 0xFFEEEEEE}, {256, white},     {300, white},      {-1, white},
    };
    for (const auto& [number, color] : cases)
        EXPECT_EQ(AnsiUtil::ansi256ToColor(number), color) << number;
}
