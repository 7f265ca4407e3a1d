#pragma once

#include <string>

namespace kelmora::engine {

// Wintun (https://www.wintun.net) provides the TUN device on Windows. We do not ship it: wintun.dll is loaded at
// run time from the program's own folder only (never from the search path, where another copy could be planted).
class WintunLibrary {
public:
    // The full path where wintun.dll is looked for.
    static std::wstring expectedPath();
    // Whether wintun.dll loads from there.
    static bool available();
};

} // namespace kelmora::engine
