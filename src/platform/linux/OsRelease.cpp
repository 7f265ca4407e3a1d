/*
 * Turns the text of an os-release or machine-id file into plain values. The file is read whole,
 * split into lines, and each KEY=value line is checked, unquoted and put in a map, from which the
 * device data takes three fields. A file that cannot be opened is not reported: it becomes empty
 * text, which gives an empty map and so empty fields.
 */
#include "OsRelease.h"

#include <fstream>
#include <sstream>
#include <string_view>

namespace platform::detail {

namespace {

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The ranges are spelled out so that the result does not depend on the locale. A space counts as a
// bad character, so a line like "NAME =x" is dropped whole.
bool isKey(const std::string& key) {
    if (key.empty())
        return false;
    for (const char c : key) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    }
    return true;
}

// Shell quoting as os-release uses it: '...' is literal; inside "..." a backslash escapes only
// $ " \ and `; outside quotes a backslash escapes any character.
std::string unquote(const std::string& value) {
    std::string out;
    char quote = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quote == '\'') {
            if (c == '\'')
                quote = 0;
            else
                out += c;
        } else if (c == '\\' && i + 1 < value.size()) {
            // A backslash that ends the value has no next character; it skips this branch and is
            // kept as it is.
            const char next = value[i + 1];
            // Inside double quotes a\$b gives a$b, but a\tb keeps its backslash. Here i stays on
            // the backslash, so the next turn adds the t as an ordinary character.
            if (quote == '"' && std::string_view("$\"\\`").find(next) == std::string_view::npos) {
                out += c;
                continue;
            }
            out += next;
            ++i;
        } else if (quote == '"') {
            if (c == '"')
                quote = 0;
            else
                out += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else {
            out += c;
        }
    }
    return out;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

std::map<std::string, std::string> parseOsRelease(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        line = trimmed(line);
        if (line.empty() || line.front() == '#')
            continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        // Only the first '=' splits the line, so the value may hold more of them. When a key comes
        // twice, the later line wins.
        if (isKey(key))
            values[key] = unquote(line.substr(equals + 1));
    }
    return values;
}

DeviceData deviceDataFromFile(const std::string& osReleasePath) {
    const auto values = parseOsRelease(readFile(osReleasePath));
    const auto get = [&values](const char* key) {
        const auto found = values.find(key);
        return found == values.end() ? std::string() : found->second;
    };
    return {get("PRETTY_NAME"), get("VERSION_ID"), get("VERSION_CODENAME")};
}

std::string machineIdFromFile(const std::string& path) {
    const std::string text = readFile(path);
    // Without a line break find() gives npos, and substr() then takes the whole text.
    return trimmed(text.substr(0, text.find('\n')));
}

} // namespace platform::detail
