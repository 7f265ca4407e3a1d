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

// The PNG file of an icon named by a desktop entry: an absolute ".png" path, or the name looked up in
// the hicolor theme (48, 32, 64, 128, 256, 24, 16 pixel sizes, in that order) and then in "pixmaps" of
// each data folder. Only files that start with the PNG signature count.
std::optional<Bytes> iconPng(const std::string& icon, const std::vector<std::string>& dataDirs);

// The program an Exec line starts: its first word without quotes, skipping "env" and its assignments.
std::string execProgram(const std::string& exec);

} // namespace platform::detail
