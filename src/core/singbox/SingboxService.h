#pragma once

#include "Platform.h"

#include <QObject>
#include <QString>
#include <QTimer>

// The only code that touches the core library. It puts the library and the geo databases into the
// private working folder, loads and sets up the library, starts and stops the core, and owns the
// connected state and the connection timer that the screens show.
//
// Library contract: plain C entries taking and returning NUL-terminated UTF-8 texts owned by the
// library. `start` returns "" on success, else the reason it failed.
class SingboxService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool connected READ isConnected NOTIFY connectedChanged)
    Q_PROPERTY(int duration READ duration NOTIFY durationChanged)

public:
    // The library's file name on this system ("libcore.so", "libcore.dll").
    static QString libraryFileName();

    SingboxService(QString assetsDir, QString workingDir, int tickMs = 1000, QObject* parent = nullptr);
    ~SingboxService() override;
    static SingboxService& shared();

    // Packaged assets: the "assets" folder beside the program (build tree or installation).
    static QString defaultAssetsDirectory();
    // The private per-user working folder: $XDG_RUNTIME_DIR/kelmora, else ~/.cache/kelmora
    // (Windows: %TEMP%\Kelmora).
    static QString defaultWorkingDirectory();

    [[nodiscard]] const QString& workingDirectory() const { return m_workingDir; }
    [[nodiscard]] QString geositeFile() const { return m_geositeFile; }
    [[nodiscard]] QString geoipFile() const { return m_geoipFile; }
    [[nodiscard]] bool isLoaded() const { return m_lib != nullptr; }

    // Creates the working folder when missing (owner-only) and refuses one that belongs to another
    // user. Throws KelmoraError.
    void ensureWorkingDirectory() const;

    // Prepares the working folder and its files, loads and sets up the library. Never throws:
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

    [[nodiscard]] bool isConnected() const { return m_connected; }
    [[nodiscard]] int duration() const { return m_duration; }

signals:
    void connectedChanged(bool connected);
    void durationChanged(int seconds);

private:
    void* entry(const char* name) const;
    void setConnected(bool connected);
    void setDuration(int seconds);
    void startTimer();
    void stopTimer();

    QString m_assetsDir;
    QString m_workingDir;
    QString m_geositeFile;
    QString m_geoipFile;
    platform::LibraryHandle m_lib = nullptr;
    bool m_connected = false;
    int m_duration = 0;
    QTimer m_timer;
};
