/*
 * Works out where the autostart desktop entry belongs and builds its text, without touching the
 * file system. The program path goes through two layers of escaping whose order matters: quoting
 * for the command first, then escaping for the file's string value.
 */
#include "AutoStartEntry.h"

#include "SystemError.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <string_view>
#include <unistd.h>

namespace platform::detail {

namespace {

// A relative or unset HOME is passed over in favour of the user database; if that has no folder
// either, the result is "".
std::string homeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return home;
    const passwd* user = ::getpwuid(::geteuid());
    return user != nullptr && user->pw_dir != nullptr ? user->pw_dir : "";
}

// The Exec value: quoted by the rules of the Exec key, then escaped as a string value.
std::string execValue(const std::string& program) {
    std::string quoted = "\"";
    for (const char c : program) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            throw SystemError("The program path contains a control character", EINVAL);
        if (std::string_view("\"`$\\").find(c) != std::string_view::npos)
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';

    // The second pass doubles the backslashes added by the first: /opt/a$b becomes "/opt/a\$b" and
    // is stored as "/opt/a\\$b". A percent sign is doubled because a single one starts a field
    // code.
    std::string value;
    for (const char c : quoted) {
        if (c == '\\')
            value += "\\\\";
        else if (c == '%')
            value += "%%";
        else
            value += c;
    }
    return value;
}

} // namespace

std::string autoStartEntryPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string base = config != nullptr && config[0] == '/' ? std::string(config) : homeFolder() + "/.config";
    return base + "/autostart/kelmora.desktop";
}

std::string autoStartEntry(const std::string& program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Kelmora\n"
           "Exec=" +
           execValue(program) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

} // namespace platform::detail
