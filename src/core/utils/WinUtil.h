#pragma once

// The user's system proxy switch and the program's sign-in autostart entry.
//
// The operations are quick system-settings calls and run directly on the caller's thread. A failure
// throws KelmoraError whose message is the system's own error text; callers show it as
// "В доступе отказано".
class WinUtil {
public:
    // True when the user's system proxy is switched on. Never throws.
    static bool isProxyEnabled();

    // Switches the user's system proxy off; every other proxy setting stays as it is.
    static void disableProxy();

    // Adds the running program to the programs started at sign-in, or removes it. Removing an entry
    // that does not exist fails.
    static void setAutoStart(bool enable);

    // True when an autostart entry exists, wherever it points. Never throws.
    static bool isAutoStartEnabled();
};
