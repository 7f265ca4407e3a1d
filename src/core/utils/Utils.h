#pragma once

#include <QHash>
#include <QString>

#include <functional>
#include <optional>

class QUrl;

// Small helpers shared across the program.
class Utils {
public:
    // True when the program runs with administrator rights; never fails.
    static bool isAdmin();

    // A random version-4 UUID without hyphens: 32 lower-case hexadecimal digits. Every stored record
    // is identified by one.
    static QString getUuid();

    // Opens a web address (http or https only) with the system's browser. Other schemes are refused
    // with one log line, since the addresses come from servers and another scheme could start a local
    // program. Throws when the browser cannot be started.
    static void openUrl(const QString& address);
    // What actually starts the browser; set by the interface layer (QDesktopServices).
    using UrlLauncher = std::function<bool(const QUrl&)>;
    static void setUrlLauncher(UrlLauncher launcher);

    // A byte count given as text, in gigabytes (2^30 bytes); empty or unparsable text gives 0.
    static double convertTraffic(const QString& bytes);

    // Import helpers.
    // The text decoded as base64 (standard or URL-safe alphabet, padding required, nothing else
    // allowed) and then as strict UTF-8; none when either fails.
    static std::optional<QString> tryDecodeBase64(const QString& text);
    // tryDecodeBase64, retried once without one trailing "="; "" when the text is not base64.
    static QString decode(const QString& text);
    // True for an http or https address (scheme in any letter case).
    static bool isValidSubUrl(const QString& text);
    // Spaces become "%20" and vertical bars "%7C".
    static QString fixIllegalUrl(const QString& text);
    // The lines of a text file: a line ends at "\n", "\r\n" or "\r"; the break that ends the last line
    // starts no further line.
    static QStringList textLines(const QString& text);
    // "upload=1; download=2; total=3; expire=4" as a map; items without "=" are skipped.
    static QHash<QString, QString> convertSubUserInfo(const QString& userInfo);
    // The application's version, up to its first "+".
    static QString getCurrentVersion();

    // A subscription's expiry, given as seconds since 1970-01-01 UTC in text: none when the text is
    // absent, empty, "0" or not an integer; "" when that moment is not later than nowMs; otherwise the
    // local time as "d MMMM yyyy HH:mm" with Russian month names.
    static std::optional<QString> convertTimestamp(const std::optional<QString>& seconds,
                                                   qint64 nowMs = currentMSecs());

private:
    static qint64 currentMSecs();
};
