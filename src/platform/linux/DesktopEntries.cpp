#include "DesktopEntries.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace platform::detail {

namespace {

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
    return program;
}

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

struct RawEntry {
    std::string name;
    std::string localName;
    std::string icon;
    std::string exec;
    std::string tryExec;
    bool hidden = false;
};

RawEntry readEntry(const fs::path& file) {
    RawEntry entry;
    std::ifstream in(file);
    std::string line;
    bool inMainGroup = false;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup)
            continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = trim(line.substr(0, equals));
        const std::string value = trim(line.substr(equals + 1));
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

std::string execProgram(const std::string& exec) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    bool inWord = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (c == '\\' && quoted && i + 1 < exec.size()) {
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
    return first < words.size() ? words[first] : std::string();
}

DesktopEntries::DesktopEntries(const std::vector<std::string>& applicationDirs) {
    std::vector<std::string> seenIds;
    for (const std::string& dir : applicationDirs) {
        std::error_code error;
        fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, error);
        if (error)
            continue;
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
            seenIds.push_back(id);
            const RawEntry raw = readEntry(file);
            const std::string program = execProgram(!raw.tryExec.empty() ? raw.tryExec : raw.exec);
            if (raw.hidden || program.empty())
                continue;
            Entry entry;
            entry.name = !raw.localName.empty() ? raw.localName : raw.name;
            entry.icon = raw.icon;
            entry.program = resolveProgram(program);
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

std::optional<Bytes> readPng(const fs::path& file) {
    std::error_code error;
    if (!fs::is_regular_file(file, error))
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (bytes.size() < sizeof signature || !std::equal(std::begin(signature), std::end(signature), bytes.begin()))
        return std::nullopt;
    return bytes;
}

} // namespace

std::optional<Bytes> iconPng(const std::string& icon, const std::vector<std::string>& dataDirs) {
    if (icon.empty())
        return std::nullopt;
    if (icon[0] == '/')
        return readPng(icon);
    if (icon.find('/') != std::string::npos)
        return std::nullopt;
    const std::string file = fs::path(icon).extension() == ".png" ? icon : icon + ".png";
    for (const char* size : {"48x48", "32x32", "64x64", "128x128", "256x256", "24x24", "16x16"}) {
        for (const std::string& dir : dataDirs) {
            if (auto bytes = readPng(fs::path(dir) / "icons/hicolor" / size / "apps" / file))
                return bytes;
        }
    }
    for (const std::string& dir : dataDirs) {
        if (auto bytes = readPng(fs::path(dir) / "pixmaps" / file))
            return bytes;
    }
    return std::nullopt;
}

} // namespace platform::detail
