#include "FileSignature.h"

namespace platform {

bool verifyFileSignature(const std::string&, std::string& reason) {
    reason = "Authenticode signatures are checked on Windows only";
    return false;
}

} // namespace platform
