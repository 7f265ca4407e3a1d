/*
 * Lists the programs that desktop entries start, and turns an icon name into PNG or SVG bytes. The
 * constructor scans the application folders, parses each entry, reduces its command line to one
 * program and resolves that to a real path; find then matches an executable against the stored
 * list. The icon half is independent: iconFile walks the themes through lookupInTheme, which reads
 * a theme's index into size folders, tries the best size first and then follows inherited themes.
 * Both halves read their files through keyValue and take folders in order of precedence, so the
 * order of every folder list passed in decides which file wins.
 */
#include "DesktopEntries.h"

#include <algorithm>
#include <cstdlib>
#include <gio/gio.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace platform::detail {

namespace {

// Resolves symbolic links, so two names of one executable compare equal. A path that does not
// exist or cannot be resolved comes back unchanged instead of throwing.
std::string realPath(const std::string& path) {
    std::error_code error;
    const fs::path real = fs::canonical(path, error);
    return error ? path : real.string();
}

// An Exec program without a folder is looked up in PATH, as the desktop would start it.
std::string resolveProgram(const std::string& program) {
    if (program.empty() || program.find('/') != std::string::npos)
        return program.empty() ? program : realPath(program);
    const char* pathVariable = std::getenv("PATH");
    // The fallback list serves only when PATH is unset. A PATH that is set but empty yields no
    // folders, and the bare name is returned.
    std::stringstream folders(pathVariable != nullptr ? pathVariable : "/usr/local/bin:/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty())
            continue;
        const fs::path candidate = fs::path(folder) / program;
        std::error_code error;
        if (fs::is_regular_file(candidate, error))
            return realPath(candidate.string());
    }
    // An unresolved program keeps its bare name, so find can still match the entry by file name.
    return program;
}

// Counts a carriage return as blank, so files with Windows line ends parse the same. In " a b "
// first is 1 and last is 3, which gives the three characters "a b".
std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// A "key=value" line of a desktop entry or an index.theme, both sides trimmed; nothing for any other line.
std::optional<std::pair<std::string, std::string>> keyValue(const std::string& line) {
    // Splits at the first equals sign only, so "Exec=env A=1 app" gives the key "Exec" and the
    // value "env A=1 app".
    const auto equals = line.find('=');
    if (equals == std::string::npos)
        return std::nullopt;
    return std::pair{trim(line.substr(0, equals)), trim(line.substr(equals + 1))};
}

struct RawEntry {
    std::string name;
    std::string localName;
    std::string icon;
    std::string exec;
    std::string tryExec;
    bool hidden = false;
};

// An unreadable file gives an empty RawEntry, which the constructor drops because it names no
// program. When a key is repeated, the last value wins.
RawEntry readEntry(const fs::path& file) {
    RawEntry entry;
    std::ifstream in(file);
    std::string line;
    bool inMainGroup = false;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        // Other groups, such as desktop actions, carry Name and Exec keys of their own. Without
        // this flag they would overwrite those of the main group.
        if (line[0] == '[') {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup)
            continue;
        const auto pair = keyValue(line);
        if (!pair)
            continue;
        const auto& [key, value] = *pair;
        if (key == "Name")
            entry.name = value;
        else if (key == "Name[ru]")
            entry.localName = value;
        else if (key == "Icon")
            entry.icon = value;
        else if (key == "Exec")
            entry.exec = value;
        else if (key == "TryExec")
            entry.tryExec = value;
        else if (key == "Hidden")
            entry.hidden = value == "true";
    }
    return entry;
}

} // namespace

// Splits the line into words first, then steps over "env". For env -u LANG A=1 "/opt/My App/run"
// %U the index moves past "env", the pair "-u LANG" and "A=1", and the result is /opt/My App/run.
std::string execProgram(const std::string& exec) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    bool inWord = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        // A quote opens a word even when nothing follows it, so "" counts as an empty word instead
        // of vanishing.
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (c == '\\' && quoted && i + 1 < exec.size()) {
            // Takes the character after the backslash literally, so an escaped quote does not end
            // the quoted part. Outside quotes a backslash is an ordinary character.
            word += exec[++i];
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(word);

    size_t first = 0;
    if (first < words.size() && fs::path(words[first]).filename() == "env") {
        ++first;
        while (first < words.size() && (words[first].find('=') != std::string::npos || words[first][0] == '-')) {
            if (words[first] == "-u" || words[first] == "--unset" || words[first] == "-C" || words[first] == "--chdir")
                ++first; // an option with a separate value
            ++first;
        }
    }
    // The index may have run past the end, as for "env -u", where it reaches 3 with two words.
    // That and an empty line both give an empty string, which the constructor treats as no
    // program.
    return first < words.size() ? words[first] : std::string();
}

DesktopEntries::DesktopEntries(const std::vector<std::string>& applicationDirs) {
    std::vector<std::string> seenIds;
    for (const std::string& dir : applicationDirs) {
        std::error_code error;
        fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, error);
        if (error)
            continue;
        // Folder iteration has no fixed order. Sorting makes the order of the entries, and with it
        // the first match in find, the same on each run.
        std::vector<fs::path> files;
        for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (error)
                break;
            if (it->path().extension() == ".desktop")
                files.push_back(it->path());
        }
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            // A user's entry hides the system's entry of the same identifier.
            const std::string id = fs::relative(file, dir, error).string();
            if (std::find(seenIds.begin(), seenIds.end(), id) != seenIds.end())
                continue;
            // The identifier is noted before the entry is read and judged. A user's entry with
            // Hidden=true therefore still suppresses the system's entry of that identifier,
            // although it adds nothing to the list itself.
            seenIds.push_back(id);
            const RawEntry raw = readEntry(file);
            const std::string program = execProgram(!raw.tryExec.empty() ? raw.tryExec : raw.exec);
            if (raw.hidden || program.empty())
                continue;
            Entry entry;
            entry.name = !raw.localName.empty() ? raw.localName : raw.name;
            entry.icon = raw.icon;
            entry.program = resolveProgram(program);
            // Taken from the name as written, not from the resolved path: if "vi" links to
            // "vim.basic", program ends in "vim.basic" while programName stays "vi", so both names
            // can be found.
            entry.programName = fs::path(program).filename().string();
            m_entries.push_back(std::move(entry));
        }
    }
}

std::vector<std::string> dataDirs() {
    std::vector<std::string> dirs;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (dataHome != nullptr && *dataHome != '\0')
        dirs.emplace_back(dataHome);
    else if (home != nullptr && *home != '\0')
        dirs.push_back(std::string(home) + "/.local/share");
    const char* dataDirsVariable = std::getenv("XDG_DATA_DIRS");
    std::stringstream system(dataDirsVariable != nullptr && *dataDirsVariable != '\0' ? dataDirsVariable
                                                                                      : "/usr/local/share:/usr/share");
    std::string dir;
    while (std::getline(system, dir, ':')) {
        // An empty item would turn into "/applications" at the root of the file system once
        // fromSystem appends its suffix.
        if (!dir.empty())
            dirs.push_back(dir);
    }
    return dirs;
}

DesktopEntries DesktopEntries::fromSystem() {
    std::vector<std::string> applications;
    for (const std::string& dir : dataDirs())
        applications.push_back(dir + "/applications");
    return DesktopEntries(applications);
}

// Returns a pointer into m_entries, so it must not outlive this object. All entries are tried by
// path before any is tried by name; in a single loop, an earlier entry that merely shares the file
// name could beat the exact one.
const DesktopEntries::Entry* DesktopEntries::find(const std::string& path) const {
    const std::string real = realPath(path);
    for (const Entry& entry : m_entries) {
        if (entry.program == real || entry.program == path)
            return &entry;
    }
    const std::string name = fs::path(path).filename().string();
    for (const Entry& entry : m_entries) {
        if (entry.programName == name)
            return &entry;
    }
    return nullptr;
}

namespace {

constexpr int wantedIconSize = 48;

// Anything but a regular file gives no bytes, so a folder or a pipe is not opened. Empty bytes
// fail both isPng and isSvg, which makes a file that is not there the same as no icon.
Bytes readFile(const fs::path& file) {
    std::error_code error;
    if (!fs::is_regular_file(file, error))
        return {};
    std::ifstream in(file, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Searches the first 4096 bytes instead of only the start, because an XML declaration, a doctype
// or comments may stand before the root element.
bool isSvg(const Bytes& bytes) {
    const std::string head(bytes.begin(),
                           bytes.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(bytes.size(), 4096)));
    return head.find("<svg") != std::string::npos;
}

// The bytes of a PNG or SVG icon file, checked by content.
std::optional<Bytes> readIcon(const fs::path& file) {
    // The content decides and not the extension, so an SVG document stored under a ".png" name is
    // accepted.
    Bytes bytes = readFile(file);
    if (isPng(bytes) || isSvg(bytes))
        return bytes;
    return std::nullopt;
}

// One size folder of an icon theme, as its "index.theme" describes it.
struct ThemeDirectory {
    // The order of the fields matters: conventionalTheme fills them by position, and readTheme
    // gives only the path and relies on the defaults of the rest.
    std::string path;
    int size = 0;
    int minSize = 0;
    int maxSize = 0;
    int threshold = 2;
    std::string type = "Threshold";

    [[nodiscard]] bool matches(int wanted) const {
        if (type == "Fixed")
            return size == wanted;
        if (type == "Scalable")
            return minSize <= wanted && wanted <= maxSize;
        // Covers "Threshold" and any unknown type. With size 46 and threshold 2 the range is 44 to
        // 48, so 48 still matches.
        return size - threshold <= wanted && wanted <= size + threshold;
    }
    // How many pixels the folder misses the wanted size by, 0 inside its range. For 48 wanted, a
    // Threshold folder of size 32 with threshold 2 gives 14, a Fixed one of 32 gives 16, and a
    // Scalable one from 64 to 256 gives 16.
    [[nodiscard]] int distance(int wanted) const {
        if (type == "Scalable")
            return wanted < minSize ? minSize - wanted : wanted > maxSize ? wanted - maxSize : 0;
        if (type == "Threshold")
            return wanted < size - threshold   ? size - threshold - wanted
                   : wanted > size + threshold ? wanted - size - threshold
                                               : 0;
        return std::abs(size - wanted);
    }
};

struct Theme {
    std::vector<ThemeDirectory> directories;
    std::vector<std::string> inherits;
};

// Text that is empty, not numeric or too large for an int gives the fallback, so one bad line does
// not discard the whole index.
int toInt(const std::string& text, int fallback) {
    try {
        return text.empty() ? fallback : std::stoi(text);
    } catch (const std::exception&) {
        return fallback;
    }
}

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> items;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ',')) {
        item = trim(item);
        if (!item.empty())
            items.push_back(item);
    }
    return items;
}

// "index.theme": the size folders (scaled ones left out) and the inherited themes.
Theme readTheme(const fs::path& indexFile) {
    std::ifstream in(indexFile);
    std::string line;
    std::string group;
    std::vector<std::string> order;
    std::vector<std::pair<std::string, ThemeDirectory>> groups;
    // Runs parallel to groups: both grow together when a group header is read, so scales[i]
    // belongs to groups[i].
    std::vector<int> scales;
    Theme theme;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            // Drops the first and last character, the brackets: "[48x48/apps]" has 12 characters
            // and leaves the 10 of "48x48/apps".
            group = line.substr(1, line.size() - 2);
            if (group != "Icon Theme") {
                groups.push_back({group, ThemeDirectory{group}});
                scales.push_back(1);
            }
            continue;
        }
        const auto pair = keyValue(line);
        if (!pair)
            continue;
        const auto& [key, value] = *pair;
        if (group == "Icon Theme") {
            if (key == "Directories")
                order = splitList(value);
            else if (key == "Inherits")
                theme.inherits = splitList(value);
            continue;
        }
        if (groups.empty())
            continue;
        ThemeDirectory& dir = groups.back().second;
        if (key == "Size")
            dir.size = toInt(value, 0);
        else if (key == "MinSize")
            dir.minSize = toInt(value, 0);
        else if (key == "MaxSize")
            dir.maxSize = toInt(value, 0);
        else if (key == "Threshold")
            dir.threshold = toInt(value, 2);
        else if (key == "Type")
            dir.type = value;
        else if (key == "Scale")
            scales.back() = toInt(value, 1);
    }
    // Joined only after the whole file is read, since the groups are needed in the order of the
    // Directories key. A group that key does not list is left out, and so is a listed folder
    // without a group or a positive size.
    for (const std::string& name : order) {
        for (size_t i = 0; i < groups.size(); ++i) {
            if (groups[i].first != name || scales[i] != 1 || groups[i].second.size <= 0)
                continue;
            ThemeDirectory dir = groups[i].second;
            // Bounds the index leaves out stay 0 and become the size itself, so a Scalable folder
            // without them matches exactly its own size.
            if (dir.minSize == 0)
                dir.minSize = dir.size;
            if (dir.maxSize == 0)
                dir.maxSize = dir.size;
            theme.directories.push_back(dir);
        }
    }
    return theme;
}

// A theme folder without "index.theme" is read in the usual hicolor layout.
Theme conventionalTheme() {
    Theme theme;
    // For a wanted 48 the order settles ties: 32 and 64 are both 16 away, and the stable sort in
    // lookupInTheme keeps 32 first.
    for (const int size : {48, 32, 64, 128, 256, 24, 16})
        theme.directories.push_back(
            ThemeDirectory{std::to_string(size) + "x" + std::to_string(size) + "/apps", size, size, size, 2, "Fixed"});
    theme.directories.push_back(ThemeDirectory{"scalable/apps", 48, 1, 512, 2, "Scalable"});
    return theme;
}

// The folders that hold icon themes: the user's own first.
std::vector<fs::path> iconBases(const std::vector<std::string>& dataDirs) {
    std::vector<fs::path> bases;
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        bases.push_back(fs::path(home) / ".icons");
    for (const std::string& dir : dataDirs)
        bases.push_back(fs::path(dir) / "icons");
    return bases;
}

std::optional<Bytes> lookupInTheme(const std::string& name, const std::string& themeName,
                                   const std::vector<fs::path>& bases, std::vector<std::string>& visited) {
    // A theme already visited is skipped, which ends circular inheritance and saves repeated
    // searches. A name with a slash or ".." would lead out of the icon folders.
    if (std::find(visited.begin(), visited.end(), themeName) != visited.end() || themeName.empty() ||
        themeName.find('/') != std::string::npos || themeName == "..")
        return std::nullopt;
    visited.push_back(themeName);
    std::optional<Theme> theme;
    bool exists = false;
    std::error_code error;
    // The first base with an index describes the theme, but icons are then looked for in that
    // theme's folder under all bases. A user's folder can thus add icons to a system theme without
    // an index of its own.
    for (const fs::path& base : bases) {
        if (!fs::is_directory(base / themeName, error))
            continue;
        exists = true;
        if (fs::is_regular_file(base / themeName / "index.theme", error)) {
            theme = readTheme(base / themeName / "index.theme");
            break;
        }
    }
    if (!exists)
        return std::nullopt;
    if (!theme)
        theme = conventionalTheme();
    const auto find = [&](const ThemeDirectory& dir) -> std::optional<Bytes> {
        for (const fs::path& base : bases) {
            for (const char* extension : {".png", ".svg"}) {
                // The extension is appended, not replaced, because icon names such as
                // "org.gnome.Maps" contain dots of their own.
                if (auto bytes = readIcon(base / themeName / dir.path / (name + extension)))
                    return bytes;
            }
        }
        return std::nullopt;
    };
    for (const ThemeDirectory& dir : theme->directories) {
        if (dir.matches(wantedIconSize)) {
            if (auto bytes = find(dir))
                return bytes;
        }
    }
    // Reached when no folder of a matching size holds the icon. Folders at the same distance keep
    // the theme's own order.
    std::vector<ThemeDirectory> byDistance = theme->directories;
    std::stable_sort(byDistance.begin(), byDistance.end(), [](const ThemeDirectory& a, const ThemeDirectory& b) {
        return a.distance(wantedIconSize) < b.distance(wantedIconSize);
    });
    for (const ThemeDirectory& dir : byDistance) {
        if (auto bytes = find(dir))
            return bytes;
    }
    // Parents come only after every size of this theme has failed, so a badly sized icon of this
    // theme beats a well sized one of its parent.
    for (const std::string& parent : theme->inherits) {
        if (auto bytes = lookupInTheme(name, parent, bases, visited))
            return bytes;
    }
    return std::nullopt;
}

} // namespace

std::vector<std::string> iconThemes() {
    std::vector<std::string> themes;
    // GSettings aborts the process when asked for a schema it does not know: look it up first.
    if (GSettingsSchemaSource* source = g_settings_schema_source_get_default()) {
        if (GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE)) {
            if (g_settings_schema_has_key(schema, "icon-theme")) {
                GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
                gchar* name = g_settings_get_string(settings, "icon-theme");
                if (name != nullptr && *name != '\0')
                    themes.emplace_back(name);
                g_free(name);
                g_object_unref(settings);
            }
            g_settings_schema_unref(schema);
        }
    }
    // May repeat the desktop's own theme; iconFile then skips the second one through its visited
    // list.
    themes.emplace_back("hicolor");
    return themes;
}

bool isPng(const Bytes& bytes) {
    static const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    return bytes.size() >= sizeof signature && std::equal(std::begin(signature), std::end(signature), bytes.begin());
}

std::optional<Bytes> iconFile(const std::string& icon, const std::vector<std::string>& dataDirs,
                              const std::vector<std::string>& themes) {
    if (icon.empty())
        return std::nullopt;
    if (icon[0] == '/')
        return readIcon(icon);
    if (icon.find('/') != std::string::npos)
        return std::nullopt;
    // Entries may name the file ("app.png") instead of the icon.
    std::string name = icon;
    // Only these known extensions are cut, so "app.png" becomes "app" while "org.gnome.Maps" stays
    // whole.
    for (const char* extension : {".png", ".svg", ".xpm"}) {
        if (fs::path(name).extension() == extension)
            name = fs::path(name).stem().string();
    }
    const std::vector<fs::path> bases = iconBases(dataDirs);
    // Shared by all the themes below, so a parent that several of them inherit is searched once.
    std::vector<std::string> visited;
    for (const std::string& theme : themes) {
        if (auto bytes = lookupInTheme(name, theme, bases, visited))
            return bytes;
    }
    // Covers a caller whose list leaves "hicolor" out; if it was searched already, this returns at
    // once.
    if (auto bytes = lookupInTheme(name, "hicolor", bases, visited))
        return bytes;
    for (const std::string& dir : dataDirs) {
        for (const char* extension : {".png", ".svg"}) {
            if (auto bytes = readIcon(fs::path(dir) / "pixmaps" / (name + extension)))
                return bytes;
        }
    }
    return std::nullopt;
}

} // namespace platform::detail
