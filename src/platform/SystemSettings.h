#pragma once

// The current user's system proxy switch and sign-in autostart entry.
// Windows keeps both in the user's registry (Internet Settings "ProxyEnable", the Run key "Kelmora");
// Linux uses the proxy settings of GNOME (GSettings) and KDE Plasma (kioslaverc) and an XDG autostart entry.

#include <string>

namespace platform {

// True when the user's system proxy is switched on. Never throws: unreadable settings count as off.
bool isSystemProxyEnabled();

// Switches the user's system proxy off and leaves every other proxy setting alone.
// Throws SystemError when the setting cannot be written.
void disableSystemProxy();

// Puts back a system proxy that an instance which did not end in order left pointing at its inbound: the engine
// records the previous values in the working folder before it changes them. Returns a line for the log, or ""
// when there was nothing to do. Never throws.
std::string recoverSystemProxy(const std::string& workingDir);

// Adds the running program to the programs started at sign-in, or removes it.
// Removing an entry that does not exist is an error. Throws SystemError.
void setAutoStart(bool enable);

// True when an autostart entry for the program exists, wherever it points. Never throws.
bool isAutoStartEnabled();

} // namespace platform
