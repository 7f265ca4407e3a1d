#pragma once

// A crash must not leave the desktop's proxy pointing at an inbound nobody serves. The engine holds the record of
// what it changed (locked while it runs), so the process that crashes cannot safely put it back itself: nothing may
// be read or allocated in a signal handler. Instead, the handler of a crash signal starts this same program once
// more as a recovery helper, which waits until the crashed process is gone (its lock on the record with it) and
// then does what the next start would do. Linux only; elsewhere both calls do nothing.

#include <optional>
#include <string>

namespace platform {

// Installs the handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP and SIGSYS. Everything the handler
// needs is prepared here. Call again to change the working folder. Never throws.
void armCrashRecovery(const std::string& workingDir);

// The first thing main() calls: in a process started as the recovery helper it does the recovery, writes what it
// did to standard error, and returns the exit code; in any other process it returns nothing.
std::optional<int> runCrashRecoveryIfAsked(int argc, char** argv);

} // namespace platform
