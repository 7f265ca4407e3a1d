#pragma once

#include <string>

namespace platform {

// Checks the file's Authenticode signature with the system's trust policy (WinVerifyTrust, the generic
// verify action, whole chain checked for revocation from the cache only). True when the signature is valid and
// trusted; otherwise false with the system's reason in `reason` (English). Linux has no such policy: always false.
bool verifyFileSignature(const std::string& utf8Path, std::string& reason);

} // namespace platform
