#pragma once

#include "Platform.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

// The only code that touches the core library. It loads the library from where it is installed (after checking
// its SHA-256 against the one the build recorded), puts the geo databases into the private working folder, sets
// up the library, starts and stops the core, and owns the connected state and the connection timer that the
// screens show.
//
// Library contract: plain C entries taking and returning NUL-terminated UTF-8 texts owned by the
// library. `start` returns "" on success, else the reason it failed.
class SingboxService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool connected READ isConnected NOTIFY connectedChanged)
    Q_PROPERTY(int duration READ duration NOTIFY durationChanged)
    Q_PROPERTY(qint64 uplinkTotal READ uplinkTotal NOTIFY trafficChanged)
    Q_PROPERTY(qint64 downlinkTotal READ downlinkTotal NOTIFY trafficChanged)
    Q_PROPERTY(qint64 uplinkSpeed READ uplinkSpeed NOTIFY trafficChanged)
    Q_PROPERTY(qint64 downlinkSpeed READ downlinkSpeed NOTIFY trafficChanged)

public:
    // The library's file name on this system ("libcore.so", "libcore.dll").
    static QString libraryFileName();

    SingboxService(QString assetsDir, QString workingDir, int tickMs = 1000, QObject* parent = nullptr);
    ~SingboxService() override;
    static SingboxService& shared();

    // Packaged assets: the "assets" folder beside the program (build tree or installation).
    static QString defaultAssetsDirectory();
    // The private per-user working folder: $XDG_RUNTIME_DIR/kelmora when that folder is private, else
    // ~/.cache/kelmora
    // (Windows: %TEMP%\Kelmora).
    static QString defaultWorkingDirectory();

    // The SHA-256 (lower-case hex) the library must have before it is loaded. The programs set the one their build
    // recorded; left empty, the library is loaded unchecked.
    static void setExpectedLibraryDigest(const QByteArray& sha256Hex);

    // The library as packaged: the assets' "data" folder (the build tree, the Windows program), else where
    // the Linux package installs it.
    [[nodiscard]] QString packagedLibraryPath() const;

    [[nodiscard]] const QString& workingDirectory() const { return m_workingDir; }
    [[nodiscard]] QString geositeFile() const { return m_geositeFile; }
    [[nodiscard]] QString geoipFile() const { return m_geoipFile; }
    [[nodiscard]] bool isLoaded() const { return m_lib != nullptr; }

    // Creates the working folder (or the given one) when missing (owner-only) and refuses one that
    // belongs to another user. Throws KelmoraError.
    void ensureWorkingDirectory() const { ensurePrivateFolder(m_workingDir); }
    static void ensurePrivateFolder(const QString& folder);

    // Checks and loads the library, prepares the working folder and its files, sets up the library. Never throws:
    // every failure is logged as "An error occurred in initializing core: " + reason. Once loaded, later
    // calls do nothing.
    void initLibrary();

    // Starts the core on the document at configPath. A non-empty text from the library is a failed
    // start: it is raised as CoreError and the state stays disconnected. A library that is not loaded
    // or lacks the entry is a KelmoraError of ours, not the core's word.
    QString start(const QString& configPath);
    // Stops the core; a failure is logged and leaves the state as it was.
    void stop();
    // The core's version text, "-" when the call gives none. Throws when no library is loaded.
    QString getSingBoxVersion();

    // The bytes the core has carried since its start, as its counters read now; zero when the library
    // keeps none.
    struct Traffic {
        quint64 uplink = 0;
        quint64 downlink = 0;
    };
    [[nodiscard]] Traffic readTraffic() const;

    // One outcome of a delay test: the outbound's position in the request, the delay in milliseconds
    // (-1 unless `error` is empty) and "" / "timeout" / "error".
    using UrlTestCallback = std::function<void(int index, int delayMs, const QString& error)>;
    // Runs the core's delay test on `request` ({"url", "outbounds", "concurrency", "timeout_ms", "test_id"}) and
    // returns once every outbound has its outcome; `onResult` runs on the calling thread. It does not
    // touch the running connection and may be called from any thread once the library is loaded.
    // Throws CoreError for a request the core refuses, KelmoraError when the library lacks the entry.
    void urlTest(const QByteArray& request, const UrlTestCallback& onResult) const;
    // Ends the delay test whose request has this "test_id", from any thread: at once while it runs, or
    // as soon as it begins; its urlTest call then throws CoreError. Nothing when the library lacks the entry.
    void cancelUrlTest(const QByteArray& testId) const;

    [[nodiscard]] bool isConnected() const { return m_connected; }
    [[nodiscard]] int duration() const { return m_duration; }
    // While connected: the totals of this connection and the bytes per second over the last tick.
    [[nodiscard]] qint64 uplinkTotal() const { return qint64(m_traffic.uplink); }
    [[nodiscard]] qint64 downlinkTotal() const { return qint64(m_traffic.downlink); }
    [[nodiscard]] qint64 uplinkSpeed() const { return m_uplinkSpeed; }
    [[nodiscard]] qint64 downlinkSpeed() const { return m_downlinkSpeed; }

signals:
    void connectedChanged(bool connected);
    void durationChanged(int seconds);
    // Once a tick while connected (also when nothing moved), and at start and stop.
    void trafficChanged();

private:
    void* entry(const char* name) const;
    void setConnected(bool connected);
    void setDuration(int seconds);
    void startTimer();
    void stopTimer();
    void tick();
    void setTraffic(Traffic traffic, qint64 uplinkSpeed, qint64 downlinkSpeed);

    QString m_assetsDir;
    QString m_workingDir;
    QString m_geositeFile;
    QString m_geoipFile;
    platform::LibraryHandle m_lib = nullptr;
    bool m_connected = false;
    int m_duration = 0;
    int m_tickMs = 1000;
    Traffic m_traffic;
    qint64 m_uplinkSpeed = 0;
    qint64 m_downlinkSpeed = 0;
    QTimer m_timer;
};
