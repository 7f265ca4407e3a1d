#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

// Fetches Wintun (the TUN driver library of the tunnel mode on Windows) for a user who has none: the
// publisher's release zip, checked against its published SHA-256 before anything is read from it; its
// bin/amd64/wintun.dll, inflated and checked against the zip's CRC, then against its Authenticode signature;
// then wintun.dll and Wintun's licence (wintun-LICENSE.txt) in the program's folder. Nothing is written to that
// folder before every check has passed; a failure throws WintunFetchError with the Russian text the window
// shows, and the technical reason goes to the log.
class WintunFetcher {
public:
    // Where the archive comes from and what it must be.
    struct Source {
        QUrl url;
        QByteArray sha256; // lower-case hex
        // Only for a test build's own zip: the signature step is left out (logged as such).
        bool skipSignature = false;
    };
    // The Wintun 0.14.1 release.
    static Source officialSource();
    // The source fetch() uses: the official one unless a test build set another before (setTestSource is called
    // only by the test build of kelmora.exe and by tests; the release program never calls it).
    static Source source();
    static void setTestSource(Source source);

    // The program's folder, where the engine looks for wintun.dll.
    static QString programFolder();
    // True when wintun.dll is in `folder`.
    static bool isPresent(const QString& folder);

    using Progress = std::function<void(qint64 received, qint64 total)>; // total -1 while unknown
    // Why a fetch failed: the window's text and the log's.
    struct Failure {
        QString userText;
        QString logText;
    };
    // Downloads, checks and writes as described above; the failure, if any (it is logged too).
    static QCoro::Task<std::optional<Failure>> fetch(Source source, QString folder, Progress progress);
    // The checks and the writing once the archive is here. Throws WintunFetchError.
    static void install(const Source& source, const QByteArray& zip, const QString& folder);

    // The entry of wintun.dll (and of its licence) from the zip, inflated and CRC-checked; exposed for tests.
    struct Contents {
        QByteArray library;
        QByteArray licence;
    };
    static Contents unpack(const QByteArray& zip);

    static constexpr qint64 maxArchiveBytes = 16LL * 1024 * 1024;
};

class WintunFetchError : public std::runtime_error {
public:
    WintunFetchError(const QString& userText, const QString& logText)
        : std::runtime_error(logText.toStdString()), m_userText(userText), m_logText(logText) {}
    [[nodiscard]] const QString& userText() const noexcept { return m_userText; }
    [[nodiscard]] const QString& logText() const noexcept { return m_logText; }

private:
    QString m_userText;
    QString m_logText;
};
