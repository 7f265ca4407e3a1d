/*
 * Wraps the core's C library: entries are looked up by name at each call, cast to the function
 * types below, and their texts turned into Qt strings or exceptions. initLibrary has to succeed
 * before start or urlTest, which throw otherwise, while readTraffic and cancelUrlTest do without
 * the library quietly. A successful start sets the connected state and begins a timer whose ticks
 * count the duration and derive speeds from successive counter readings; stop clears these again.
 * Connected state and duration signal only real changes, traffic signals at each update.
 */
#include "SingboxService.h"

#include "utils/Errors.h"
#include "utils/FileUtil.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

using BridgeInitFn = void (*)(void*);
using SetupFn = const char* (*)(const char*, const char*, const char*, const char*);
using StartFn = const char* (*)(const char*);
using NoArgFn = const char* (*)();
using TrafficFn = void (*)(quint64*, quint64*);
using UrlTestResultFn = void (*)(void*, int, int, const char*);
using UrlTestFn = const char* (*)(const char*, UrlTestResultFn, void*);
using CancelUrlTestFn = void (*)(const char*);

// Handed to the bridge set-up entry; the library may check the host's interface version.
struct HostData {
    int version = 1;
};
// Lives as long as the process, so the pointer given to the library stays valid after the set-up
// call returns.
HostData hostData;

// A local static is built on first use, so the digest can be set at any point of the program's
// start, whatever the order in which other statics are built.
QByteArray& expectedLibraryDigest() {
    static QByteArray digest;
    return digest;
}

// Null and "" differ: null means the entry broke its contract and throws, while "" is passed on
// and means success for entries that return a reason. The text is copied, so the library's buffer
// is not needed afterwards.
QString textOf(const char* result, const char* entry) {
    if (result == nullptr)
        throw KelmoraError(QStringLiteral("The core's %1 returned no text").arg(QLatin1String(entry)));
    return QString::fromUtf8(result);
}

} // namespace

void SingboxService::setExpectedLibraryDigest(const QByteArray& sha256Hex) {
    // Lower-cased because initLibrary compares it exactly with the output of toHex, which is
    // lower-case.
    expectedLibraryDigest() = sha256Hex.toLower();
}

QString SingboxService::libraryFileName() {
#ifdef Q_OS_WIN
    return QStringLiteral("libcore.dll");
#else
    return QStringLiteral("libcore.so");
#endif
}

SingboxService::SingboxService(QString assetsDir, QString workingDir, int tickMs, QObject* parent)
    : QObject(parent), m_assetsDir(std::move(assetsDir)), m_workingDir(std::move(workingDir)), m_tickMs(tickMs) {
    // Sets the interval alone; the timer runs from startTimer, after the core has started.
    m_timer.setInterval(tickMs);
    connect(&m_timer, &QTimer::timeout, this, &SingboxService::tick);
}

SingboxService::~SingboxService() = default; // the library stays loaded until the process ends

SingboxService& SingboxService::shared() {
    // The default folders depend on the program's own path, so the first call must come after the
    // QCoreApplication exists.
    static SingboxService service(defaultAssetsDirectory(), defaultWorkingDirectory());
    return service;
}

QString SingboxService::defaultAssetsDirectory() {
    const QDir appDir(QCoreApplication::applicationDirPath());
    // Tried in order, and a candidate counts when it has a "data" folder inside. For a program in
    // /usr/bin the last one gives /usr/share/kelmora/assets.
    for (const QString& candidate :
         {QStringLiteral("assets"), QStringLiteral("../../assets"), QStringLiteral("../share/kelmora/assets")}) {
        if (QFileInfo::exists(appDir.filePath(candidate + QStringLiteral("/data"))))
            return QDir::cleanPath(appDir.filePath(candidate));
    }
    // Returned although it has no "data" folder, so that there is a path to name; the failure
    // shows when initLibrary looks for the library.
    return QDir::cleanPath(appDir.filePath(QStringLiteral("assets")));
}

QString SingboxService::packagedLibraryPath() const {
    const QString inAssets = m_assetsDir + QStringLiteral("/data/") + libraryFileName();
#ifdef KELMORA_INSTALLED_LIBRARY_DIR
    // The Linux package keeps the architecture's files out of /usr/share: the library lives in
    // <prefix>/lib/<triplet>/kelmora, found from <prefix>/bin.
    if (!QFileInfo::exists(inAssets)) {
        const QString installed = QDir(QCoreApplication::applicationDirPath())
                                      .filePath(QStringLiteral(KELMORA_INSTALLED_LIBRARY_DIR "/") + libraryFileName());
        if (QFileInfo::exists(installed))
            return QDir::cleanPath(installed);
    }
#endif
    // Not checked for existence: a library missing from both places is reported by initLibrary,
    // under this path.
    return inAssets;
}

QString SingboxService::defaultWorkingDirectory() {
#ifdef Q_OS_WIN
    return QDir::tempPath() + QStringLiteral("/Kelmora");
#else
    // $XDG_RUNTIME_DIR only when it is private already: a shared or missing one is not ours to make private.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // checkPrivateFolder returns the reason against the folder, so an empty text means that it is
    // private.
    if (!runtime.isEmpty() && platform::checkPrivateFolder(runtime.toStdString()).empty())
        return runtime + QStringLiteral("/kelmora");
    return QDir::homePath() + QStringLiteral("/.cache/kelmora");
#endif
}

void SingboxService::ensurePrivateFolder(const QString& folder) {
    // The folder holds the credentials of connection.json and the databases the core reads: it must be ours and
    // closed to everyone else, and a folder planted in its place (a symbolic link) is not followed.
    const std::string refused = platform::makePrivateFolder(folder.toUtf8().toStdString());
    if (!refused.empty())
        throw KelmoraError(
            QStringLiteral("Cannot use the working folder %1: %2").arg(folder, QString::fromStdString(refused)));
}

void SingboxService::initLibrary() {
    // A failure before loading leaves m_lib null, and a later call then goes through all the steps
    // again.
    if (m_lib != nullptr)
        return; // loaded already: by the start-up timer or by a connect that came first
    try {
        // Loaded where it is installed, never from a copy in a folder of the user's: a runtime folder may be
        // mounted noexec, and on Windows an unelevated process could put its own library in the temporary folder.
        const QString libraryPath = packagedLibraryPath();
        const QByteArray library = FileUtil::readFile(libraryPath);
        // Checked before loadLibrary, because loading a library already runs its own start-up
        // code.
        if (const QByteArray& expected = expectedLibraryDigest(); !expected.isEmpty()) {
            const QByteArray actual = QCryptographicHash::hash(library, QCryptographicHash::Sha256).toHex();
            if (actual != expected)
                throw KelmoraError(QStringLiteral("The core library %1 is not the one this program was built with "
                                                  "(its SHA-256 is %2, the build recorded %3)")
                                       .arg(libraryPath, QString::fromLatin1(actual), QString::fromLatin1(expected)));
        }
        // Has to come before the set-up call, which is given this folder, and before the databases
        // are written into it.
        ensureWorkingDirectory();
        // The copy that earlier versions loaded from the working folder goes.
        QFile::remove(m_workingDir + QLatin1Char('/') + libraryFileName());

        std::string error;
        m_lib = platform::loadLibrary(libraryPath.toUtf8().toStdString(), error);
        if (m_lib == nullptr)
            throw KelmoraError(QString::fromStdString(error));
        reinterpret_cast<BridgeInitFn>(entry("kelmoraBridgeInit"))(&hostData);

        // Kept in a variable so that the pointers from constData stay valid throughout the call.
        const QByteArray dir = m_workingDir.toUtf8();
        textOf(reinterpret_cast<SetupFn>(entry("setup"))(dir.constData(), dir.constData(), dir.constData(), "trace"),
               "setup");
        qDebug().noquote() << "Core is successfully initialized";

        for (const auto& [name, target] : {std::pair{QStringLiteral("geosite.db"), &m_geositeFile},
                                           std::pair{QStringLiteral("geoip.db"), &m_geoipFile}}) {
            const QString path = m_workingDir + QLatin1Char('/') + name;
            // A database already in the folder is kept as it is; the packaged one just fills a
            // gap.
            if (!QFileInfo::exists(path))
                FileUtil::writePrivateFile(path, FileUtil::readFile(m_assetsDir + QStringLiteral("/data/") + name));
            *target = path;
            qDebug().noquote() << name + QStringLiteral(" is successfully loaded");
        }
    } catch (const std::exception&) {
        qDebug().noquote() << QStringLiteral("An error occurred in initializing core: ") +
                                  errorText(std::current_exception());
    }
}

// Never returns null, so callers can cast and call the result at once. The cast is unchecked: the
// function types at the top must match the library's entries exactly.
void* SingboxService::entry(const char* name) const {
    if (m_lib == nullptr)
        throw KelmoraError(QStringLiteral("The core library is not loaded"));
    void* function = platform::resolveSymbol(m_lib, name);
    if (function == nullptr)
        throw KelmoraError(QStringLiteral("The core library has no entry %1").arg(QLatin1String(name)));
    return function;
}

QString SingboxService::start(const QString& configPath) {
    auto* startFn = reinterpret_cast<StartFn>(entry("start"));
    const QByteArray path = configPath.toUtf8();
    const QString result = textOf(startFn(path.constData()), "start");
    if (!result.isEmpty())
        throw CoreError(result);
    // Reached on an empty text alone, so the returned string is empty too. The state changes
    // before the timer resets the figures, so listeners hear of the connection first.
    setConnected(true);
    startTimer();
    return result;
}

void SingboxService::stop() {
    try {
        // With no library or no such entry this throws before the two lines below, so the
        // connected state and the timer stay untouched.
        reinterpret_cast<NoArgFn>(entry("stop"))(); // its text carries nothing the caller needs
        setConnected(false);
        stopTimer();
    } catch (const std::exception&) {
        qDebug().noquote() << QStringLiteral("Не удалось остановить VPN: ") + errorText(std::current_exception());
    }
}

QString SingboxService::getSingBoxVersion() {
    auto* versionFn = reinterpret_cast<NoArgFn>(entry("getSingBoxVersion"));
    const char* version = versionFn();
    return version == nullptr ? QStringLiteral("-") : QString::fromUtf8(version);
}

SingboxService::Traffic SingboxService::readTraffic() const {
    Traffic traffic;
    if (m_lib == nullptr)
        return traffic;
    // Resolved directly and not through entry(), which would throw: counters are optional, and
    // without them the zeros from above are returned.
    if (auto* trafficFn = reinterpret_cast<TrafficFn>(platform::resolveSymbol(m_lib, "getTraffic")))
        trafficFn(&traffic.uplink, &traffic.downlink);
    return traffic;
}

void SingboxService::urlTest(const QByteArray& request, const UrlTestCallback& onResult) const {
    auto* testFn = reinterpret_cast<UrlTestFn>(entry("urlTest"));
    // A C entry cannot take a std::function, so this captureless lambda is passed as a plain
    // function pointer and finds the callback again through `context`. A null error text is passed
    // on as "error".
    const UrlTestResultFn forward = [](void* context, int index, int delayMs, const char* error) {
        (*static_cast<const UrlTestCallback*>(context))(index, delayMs, QString::fromUtf8(error ? error : "error"));
    };
    // The const_cast just fits the entry's void* parameter; `forward` turns it back into a const
    // pointer. `onResult` is borrowed and must live until the call returns.
    const QString refused =
        textOf(testFn(request.constData(), forward, const_cast<UrlTestCallback*>(&onResult)), "urlTest");
    if (!refused.isEmpty())
        throw CoreError(refused);
}

void SingboxService::cancelUrlTest(const QByteArray& testId) const {
    if (m_lib == nullptr)
        return;
    if (auto* cancelFn = reinterpret_cast<CancelUrlTestFn>(platform::resolveSymbol(m_lib, "cancelUrlTest")))
        cancelFn(testId.constData());
}

void SingboxService::tick() {
    // Counts ticks, so the duration is in seconds at the default interval of 1000 ms.
    setDuration(m_duration + 1);
    const Traffic now = readTraffic();
    // A counter that went back belongs to a new run of the core: it starts from zero.
    const auto rate = [this](quint64 current, quint64 before) {
        // The values are unsigned, so a plain subtraction would wrap round to a huge number. With
        // 5000 before and 300 now, the delta is 300.
        const quint64 delta = current >= before ? current - before : current;
        // Scales to bytes per second, multiplying first so that the division does not lose the
        // fraction: 1500 bytes in a tick of 500 ms give 3000. qMax keeps an interval of 0 from
        // dividing by zero.
        return qint64(delta * 1000 / quint64(qMax(m_tickMs, 1)));
    };
    // Both rates are worked out from the old m_traffic before setTraffic replaces it.
    setTraffic(now, rate(now.uplink, m_traffic.uplink), rate(now.downlink, m_traffic.downlink));
}

void SingboxService::setTraffic(Traffic traffic, qint64 uplinkSpeed, qint64 downlinkSpeed) {
    m_traffic = traffic;
    m_uplinkSpeed = uplinkSpeed;
    m_downlinkSpeed = downlinkSpeed;
    // One signal after all three are stored, so a listener that reads totals and speeds gets
    // values of the same tick.
    emit trafficChanged();
}

void SingboxService::setConnected(bool connected) {
    if (m_connected == connected)
        return;
    m_connected = connected;
    emit connectedChanged(connected);
}

void SingboxService::setDuration(int seconds) {
    if (m_duration == seconds)
        return;
    m_duration = seconds;
    emit durationChanged(seconds);
}

void SingboxService::startTimer() {
    // Stopped first so that no tick falls between the reset and the new start; the first one comes
    // a full interval later.
    m_timer.stop();
    setDuration(0);
    // The zeros are also the baseline for the first tick, whose speed is then taken from all the
    // core has counted by that time.
    setTraffic({}, 0, 0);
    m_timer.start();
}

void SingboxService::stopTimer() {
    m_timer.stop();
    setDuration(0);
    // Clears the last speeds and totals, which would otherwise stay on show after the connection
    // ended.
    setTraffic({}, 0, 0);
}
