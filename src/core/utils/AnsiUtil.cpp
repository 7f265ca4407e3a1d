#include "AnsiUtil.h"

#include <algorithm>
#include <array>
#include <optional>

namespace {

constexpr QChar escape(0x1B);

constexpr std::array<quint32, 16> basicColors = {
    0xFF000000, 0xFF800000, 0xFF008000, 0xFF808000, 0xFF000080, 0xFF800080, 0xFF008080, 0xFFC0C0C0,
    0xFF808080, 0xFFFF0000, 0xFF00FF00, 0xFFFFFF00, 0xFF0000FF, 0xFFFF00FF, 0xFF00FFFF, 0xFFFFFFFF,
};

constexpr quint32 opaque(quint32 red, quint32 green, quint32 blue) {
    return 0xFF000000u | (red << 16) | (green << 8) | blue;
}

bool isDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Length of an SGR sequence ESC [ digits-and-semicolons m starting at `at`, or 0 when there is none.
qsizetype sequenceLength(const QString& text, qsizetype at) {
    if (text[at] != escape || at + 1 >= text.size() || text[at + 1] != QLatin1Char('['))
        return 0;
    for (qsizetype i = at + 2; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('m'))
            return i - at + 1;
        if (!isDigit(c) && c != QLatin1Char(';'))
            return 0;
    }
    return 0;
}

// The colour a sequence's parameters (between "[" and "m") set, if any: "0" resets to white,
// "38;5;N" selects palette entry N.
std::optional<quint32> colorOf(QStringView parameters) {
    if (parameters == u"0")
        return AnsiUtil::white;
    const QStringView prefix = u"38;5;";
    if (!parameters.startsWith(prefix) || parameters.size() == prefix.size())
        return std::nullopt;
    qint64 number = 0;
    for (const QChar c : parameters.mid(prefix.size())) {
        if (!isDigit(c))
            return std::nullopt;
        // Anything past 255 is white, however long the number: stop growing before it overflows.
        number = std::min<qint64>(number * 10 + (c.unicode() - '0'), 1000);
    }
    return AnsiUtil::ansi256ToColor(number);
}

} // namespace

QList<AnsiUtil::Run> AnsiUtil::parseAnsi(const QString& entry) {
    QList<Run> runs;
    quint32 color = white;
    qsizetype position = 0;
    for (qsizetype at = entry.indexOf(escape); at >= 0; at = entry.indexOf(escape, at)) {
        const qsizetype length = sequenceLength(entry, at);
        if (length == 0) {
            ++at;
            continue;
        }
        if (at > position)
            runs.append({entry.mid(position, at - position), color});
        if (const auto next = colorOf(QStringView(entry).mid(at + 2, length - 3)))
            color = *next;
        position = at + length;
        at = position;
    }
    if (position < entry.size())
        runs.append({entry.mid(position), color});
    return runs;
}

quint32 AnsiUtil::ansi256ToColor(qint64 number) {
    if (number < 0 || number > 255)
        return white;
    if (number < 16)
        return basicColors[static_cast<size_t>(number)];
    if (number < 232) {
        const auto i = static_cast<quint32>(number - 16);
        return opaque(i / 36 * 51, i % 36 / 6 * 51, i % 6 * 51);
    }
    const auto grey = static_cast<quint32>((number - 232) * 10 + 8);
    return opaque(grey, grey, grey);
}
