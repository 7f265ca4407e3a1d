#pragma once

// The operating system facilities Kelmora relies on, behind one header.
// Plain C++ on purpose: the Windows implementation is cross-built and tested under wine without Qt.

#include "DeviceData.h"
#include "OutputCapture.h"
#include "ProcessList.h"
#include "SystemError.h"
#include "SystemSettings.h"

#include <string>

namespace platform {

// True when the process runs with administrator rights (Linux: effective user id 0;
// Windows: an elevated token). Never throws.
bool isAdmin();

// A descriptor for the process's original console (standard error as it was at start).
// Diagnostic messages are copied there so that they still reach the console after
// standard output and error are redirected into the capture pipe.
int consoleDescriptor();

// Writes bytes to the console descriptor above; errors are ignored.
void writeConsole(const std::string& text);

// Creates the folder (and its parents) when missing; a folder created here is owner-only (0700).
// Returns false when it cannot be created.
bool createPrivateDirectory(const std::string& path);

// A folder of this program's own that holds private files (the working folder, the single-instance socket): created
// owner-only when missing (with its missing parents), and otherwise accepted only when it is a real folder, not a
// symbolic link, owned by this user and closed to everyone else. The mode of a folder that exists is never changed.
// Returns "" when the folder may be used, else the reason it may not. Windows: creates it when missing.
std::string makePrivateFolder(const std::string& path);
// The same checks on a folder that must exist already and is not ours to create ($XDG_RUNTIME_DIR).
std::string checkPrivateFolder(const std::string& path);

// True when the peer of a connected local socket runs as this user (SO_PEERCRED). On Windows the
// named pipe's own checks stand in for it, and the answer is true.
bool socketPeerIsThisUser(long long descriptor);

// Creates the file when missing and makes it owner-only (0600). Returns false on failure.
bool createPrivateFile(const std::string& path);

// The full path of the running program file, in UTF-8; "" when the system cannot tell.
std::string executablePath();

// True when the program runs under wine rather than on Windows itself (always false on Linux). Wine's
// Direct3D cannot run the scene graph's shaders, so the interface draws with the software renderer there.
bool runsUnderWine();

// Native library loading. loadLibrary returns nullptr and sets error on failure.
using LibraryHandle = void*;
LibraryHandle loadLibrary(const std::string& path, std::string& error);
void* resolveSymbol(LibraryHandle library, const char* name);
void closeLibrary(LibraryHandle library);

} // namespace platform
