/*
 * Puts a Qt face on the platform layer: strings, bytes and errors are converted here, while the
 * system calls themselves stay in platform. A process list starts in getProcessList with native
 * icon values only; prepareProcessList then drops repeated paths, loads the PNG bytes and sorts,
 * and passesFilter decides per entry what a search shows. The only state is the icon renderer,
 * which has to be installed before icons that are not PNG can be converted.
 */
#include "SystemUtil.h"

#include "Errors.h"
#include "Platform.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace {

// Translates platform::SystemError alone, keeping its text; an exception of another type passes
// through unchanged.
template <typename F> void rethrowAsKelmoraError(F&& operation) {
    try {
        operation();
    } catch (const platform::SystemError& error) {
        throw KelmoraError(QString::fromStdString(error.what()));
    }
}

} // namespace

bool SystemUtil::isProxyEnabled() {
    return platform::isSystemProxyEnabled();
}

void SystemUtil::disableProxy() {
    rethrowAsKelmoraError([] { platform::disableSystemProxy(); });
}

void SystemUtil::setAutoStart(bool enable) {
    rethrowAsKelmoraError([enable] { platform::setAutoStart(enable); });
}

bool SystemUtil::isAutoStartEnabled() {
    return platform::isAutoStartEnabled();
}

QString ProcessEntry::label() const {
    if (displayName)
        return *displayName;
    if (!processName.isEmpty())
        return processName;
    return QStringLiteral("Unknown");
}

namespace {

QByteArray toByteArray(const platform::Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())};
}

} // namespace

QList<ProcessEntry> SystemUtil::getProcessList() {
    QList<ProcessEntry> list;
    for (const platform::ProcessEntry& native : platform::processList()) {
        ProcessEntry entry;
        entry.pid = native.pid;
        entry.path = QString::fromStdString(native.path);
        entry.processName = QString::fromStdString(native.processName);
        if (native.displayName)
            entry.displayName = QString::fromStdString(*native.displayName);
        // Only the native value is carried over; iconBytes stays unset until prepareProcessList
        // fills it.
        entry.icon = native.icon;
        list.append(std::move(entry));
    }
    return list;
}

std::optional<QString> SystemUtil::getFileDescription(const QString& path) {
    if (auto description = platform::fileDescription(path.toStdString()))
        return QString::fromStdString(*description);
    return std::nullopt;
}

namespace {

SystemUtil::IconRenderer& iconRenderer() {
    // Built on the first call, so it can be used during static initialisation too; it is empty
    // until setIconRenderer is called.
    static SystemUtil::IconRenderer renderer;
    return renderer;
}

} // namespace

void SystemUtil::setIconRenderer(IconRenderer renderer) {
    iconRenderer() = std::move(renderer);
}

std::optional<QByteArray> SystemUtil::extractExeIconToPng(const QString& path) {
    if (path.isEmpty())
        return std::nullopt;
    const std::optional<platform::Bytes> bytes = platform::exeIconPng(path.toStdString());
    if (!bytes)
        return std::nullopt;
    QByteArray image = toByteArray(*bytes);
    // The eight-byte PNG signature. Data that begins with it is returned as it is and never
    // reaches the renderer.
    if (image.startsWith("\x89PNG\r\n\x1a\n"))
        return image;
    if (!iconRenderer())
        return std::nullopt;
    return iconRenderer()(image);
}

std::optional<QByteArray> SystemUtil::convertHIconToPng(void* icon) {
    if (auto bytes = platform::iconToPng(icon))
        return toByteArray(*bytes);
    return std::nullopt;
}

// Keeps the first entry of each path and the order of the list. Paths /a, empty, /a, empty come
// out as /a, empty, empty. The comparison is exact, so paths that differ in letter case both stay.
QList<ProcessEntry> SystemUtil::removeDuplicatePaths(const QList<ProcessEntry>& list) {
    QList<ProcessEntry> kept;
    QSet<QString> seen;
    for (const ProcessEntry& entry : list) {
        if (!entry.path.isEmpty()) {
            if (seen.contains(entry.path))
                continue;
            seen.insert(entry.path);
        }
        kept.append(entry);
    }
    return kept;
}

void SystemUtil::sortByLabel(QList<ProcessEntry>& list) {
    // Stable, so several processes with the same label keep the order they had in the list.
    std::stable_sort(list.begin(), list.end(), [](const ProcessEntry& a, const ProcessEntry& b) {
        return a.label().toLower() < b.label().toLower(); // QString compares UTF-16 code units
    });
}

QList<ProcessEntry> SystemUtil::prepareProcessList(QList<ProcessEntry> list) {
    // Done before the loop, so that an icon is extracted once per path and not once per process.
    list = removeDuplicatePaths(list);
    for (ProcessEntry& entry : list) {
        // The icon value only tells that there is something to load; the bytes come from the path,
        // so an entry with an icon but an empty path still gets none.
        if (entry.icon)
            entry.iconBytes = extractExeIconToPng(entry.path);
    }
    sortByLabel(list);
    return list;
}

QStringList SystemUtil::systemFolderPrefixes() {
#ifdef Q_OS_WIN
    QString windir = qEnvironmentVariable("windir").toLower();
    if (windir.isEmpty())
        return {QStringLiteral("c:\\windows\\")};
    // "C:\WINDOWS" must not also hide "c:\windowsapps\...".
    if (!windir.endsWith(QLatin1Char('\\')))
        windir += QLatin1Char('\\');
    return {windir};
#else
    return {QStringLiteral("/usr/lib/"), QStringLiteral("/usr/libexec/"), QStringLiteral("/usr/sbin/"),
            QStringLiteral("/sbin/"), QStringLiteral("/lib/")};
#endif
}

bool SystemUtil::passesFilter(const ProcessEntry& entry, const QString& search, bool excludeSystem,
                              const QStringList& systemPrefixes) {
    if (!search.isEmpty() && !entry.label().toLower().contains(search.toLower()))
        return false;
    if (excludeSystem) {
        // Only the path is lowered here. The prefixes must already be in lower case, as
        // systemFolderPrefixes returns them, or they would not match.
        const QString path = entry.path.toLower();
        for (const QString& prefix : systemPrefixes) {
            if (path.startsWith(prefix))
                return false;
        }
    }
    return true;
}

QString SystemUtil::ownExecutableName() {
    // An empty path from the platform falls back to the path Qt knows.
    const std::string path = platform::executablePath();
    if (!path.empty())
        return QString::fromStdString(platform::fileNameOf(path));
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}
