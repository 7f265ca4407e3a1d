#include "CrashRecovery.h"

namespace platform {

// Windows: a crashed process is not followed; the guard at the next start puts the Internet Settings back.
void armCrashRecovery(const std::string& /*workingDir*/) {}

std::optional<int> runCrashRecoveryIfAsked(int /*argc*/, char** /*argv*/) {
    return std::nullopt;
}

} // namespace platform
