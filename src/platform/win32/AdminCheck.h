#pragma once

#include <optional>
#include <string>

namespace platform::detail {

// Elevation of the current process token; nothing when the system cannot say.
std::optional<bool> tokenElevation();

// net.exe by its full path in the system folder; "" when that folder is unknown.
std::wstring netExecutablePath();

// "net session" succeeds only for administrators. The program is started by its full path, never
// looked up through the search path or the current folder, where a planted program could answer.
bool netSessionSucceeds();

} // namespace platform::detail
