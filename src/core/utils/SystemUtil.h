#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// One running process, as the process pick of the per-application rules shows it.
struct ProcessEntry {
    quint32 pid = 0;
    QString path;
    QString processName;
    std::optional<QString> displayName;
    std::optional<quint64> icon;
    std::optional<QByteArray> iconBytes;

    // displayName, else processName, else "Unknown".
    [[nodiscard]] QString label() const;
};

// The user's system proxy switch, the program's sign-in autostart entry, and the running processes
// with their readable names and icons.
//
// The operations are quick system-settings calls and run directly on the caller's thread. A failure
// throws KelmoraError whose message is the system's own error text; callers show it as
// "В доступе отказано".
class SystemUtil {
public:
    // True when the user's system proxy is switched on. Never throws.
    static bool isProxyEnabled();

    // Switches the user's system proxy off; every other proxy setting stays as it is.
    static void disableProxy();

    // Adds the running program to the programs started at sign-in, or removes it. Removing an entry
    // that does not exist fails.
    static void setAutoStart(bool enable);

    // True when an autostart entry exists, wherever it points. Never throws.
    static bool isAutoStartEnabled();

    // The running processes this user may open, in the system's order, duplicates kept, without icon
    // bytes. An enumeration failure gives an empty list.
    static QList<ProcessEntry> getProcessList();
    // The readable name of an executable (Windows: its version resource's FileDescription), or none.
    static std::optional<QString> getFileDescription(const QString& path);
    // The executable's icon as PNG bytes; none for an empty path, no icon or a failed conversion. An
    // icon in another format (the SVG icons of a Linux icon theme) goes through the icon renderer.
    static std::optional<QByteArray> extractExeIconToPng(const QString& path);
    // Renders image file bytes (SVG and the other formats of the image library) to PNG bytes, or none.
    // The window program installs one; without it only PNG icons are shown.
    using IconRenderer = std::function<std::optional<QByteArray>(const QByteArray& image)>;
    static void setIconRenderer(IconRenderer renderer);
    // A native icon handle as PNG bytes; none on any failure. The handle stays the caller's.
    static std::optional<QByteArray> convertHIconToPng(void* icon);

    // What the process pick shows: the list without later entries of a path already seen (entries
    // with an empty path are all kept), icon bytes for entries with an icon, sorted by label in lower
    // case (UTF-16 code units).
    static QList<ProcessEntry> prepareProcessList(QList<ProcessEntry> list);
    static QList<ProcessEntry> removeDuplicatePaths(const QList<ProcessEntry>& list);
    static void sortByLabel(QList<ProcessEntry>& list);

    // The folders whose programs "Исключить системные" hides, in lower case with a final separator.
    // Windows: %windir% (else "c:\windows\"); elsewhere the system program folders.
    static QStringList systemFolderPrefixes();
    // The filter of the process pick: the label contains the search text (any letter case), and with
    // excludeSystem the path starts with none of the system folders.
    static bool passesFilter(const ProcessEntry& entry, const QString& search, bool excludeSystem,
                             const QStringList& systemPrefixes);

    // The file name of the running program, which may not be picked for a per-application rule.
    static QString ownExecutableName();
};
