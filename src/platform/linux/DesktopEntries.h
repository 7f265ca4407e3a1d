#pragma once

#include "ProcessList.h"

#include <optional>
#include <string>
#include <vector>

namespace platform::detail {

// What the desktop entries (freedesktop .desktop files) say about installed programs: the readable
// name and the icon of the program an entry starts.
class DesktopEntries {
public:
    struct Entry {
        std::string name;
        std::string icon;
        // The executable the entry starts, resolved to its real path when it exists.
        std::string program;
        std::string programName;
    };

    // Reads every "*.desktop" file in the given "applications" folders; earlier folders win.
    explicit DesktopEntries(const std::vector<std::string>& applicationDirs);
    // The folders of this user and of the system ($XDG_DATA_HOME, $XDG_DATA_DIRS).
    static DesktopEntries fromSystem();

    // The entry that starts the executable at path: matched by real path first, else by file name.
    [[nodiscard]] const Entry* find(const std::string& path) const;

    [[nodiscard]] const std::vector<Entry>& entries() const { return m_entries; }

private:
    std::vector<Entry> m_entries;
};

// The data folders of this user and of the system, most important first.
std::vector<std::string> dataDirs();

// The icon themes to search, in order: the desktop's icon theme (GNOME's "icon-theme" setting, when
// that schema is installed), then "hicolor", which every theme falls back to.
std::vector<std::string> iconThemes();

// The file of an icon named by a desktop entry, as PNG or SVG bytes: an absolute path, or the name
// looked up the way freedesktop.org icon themes are: in each theme and the themes it inherits (their
// "index.theme", under "icons" of the user's folders and of each data folder), the 48-pixel size or
// the nearest one, then in "pixmaps" of each data folder. Only files that start with the PNG signature
// or hold an SVG document count.
std::optional<Bytes> iconFile(const std::string& icon, const std::vector<std::string>& dataDirs,
                              const std::vector<std::string>& themes = {"hicolor"});

// True when bytes start with the PNG signature.
bool isPng(const Bytes& bytes);

// The program an Exec line starts: its first word without quotes, skipping "env" and its assignments.
std::string execProgram(const std::string& exec);

} // namespace platform::detail
