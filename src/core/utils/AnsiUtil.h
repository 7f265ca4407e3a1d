#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// Turns one log entry with ANSI colour escape sequences into coloured text runs for the log screen.
// Only the reset code and 256-colour foreground codes change the colour; every other SGR sequence is
// hidden and ignored. Each entry starts white: no colour carries over from the previous one.
class AnsiUtil {
public:
    static constexpr quint32 white = 0xFFFFFFFF;

    // A piece of text in one colour (32-bit ARGB, always opaque).
    struct Run {
        QString text;
        quint32 color = white;
        bool operator==(const Run&) const = default;
    };

    static QList<Run> parseAnsi(const QString& entry);

    // The 256-colour palette; the cube uses steps of 51. Numbers outside 0..255 give white.
    static quint32 ansi256ToColor(qint64 number);
};
