#pragma once

#include <string>

namespace platform {

// Writes UTF-8 text to a C runtime descriptor. On Windows a descriptor that is a console gets the text as UTF-16
// through WriteConsoleW, so the console shows it whatever its code page; pipes and files (and every descriptor on
// Linux) get the UTF-8 bytes unchanged. Errors are ignored.
void writeText(int descriptor, const std::string& utf8);

// True when the descriptor is a Windows console (always false on Linux).
bool isConsole(int descriptor);

} // namespace platform
