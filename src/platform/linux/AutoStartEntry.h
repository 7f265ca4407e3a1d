#pragma once

#include <string>

namespace platform::detail {

// Where the XDG autostart entry lives: $XDG_CONFIG_HOME/autostart/kelmora.desktop, or under
// ~/.config when that variable is unset or not absolute.
std::string autoStartEntryPath();

// The whole desktop entry that starts the program at sign-in. The path is always quoted and escaped
// by the desktop entry rules, so spaces, quotes, "$" or "%" in it cannot change the command.
// Throws SystemError when the path holds a control character (a line break would start a new key).
std::string autoStartEntry(const std::string& program);

} // namespace platform::detail
