/*
 * Asks WinVerifyTrust, without any dialog, whether a file carries a valid Authenticode signature,
 * and turns a refusal into a readable reason.
 */
#include "FileSignature.h"

#include "win32/WideText.h"

#include <windows.h>

#include <softpub.h>
#include <wintrust.h>

#include <cstdio>

namespace platform {

bool verifyFileSignature(const std::string& utf8Path, std::string& reason) {
    const std::wstring path = detail::toWide(utf8Path);
    if (path.empty()) {
        reason = "the path is not valid UTF-8";
        return false;
    }
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = path.c_str();

    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    // Revocation is asked for the whole chain, but its data comes from the local cache alone, so
    // the check does not wait for the network.
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    // The verify call leaves state data behind that this second call frees, whatever the verdict.
    // The verdict is already kept in status.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    if (status == ERROR_SUCCESS)
        return true;
    char text[64];
    std::snprintf(text, sizeof text, "WinVerifyTrust: 0x%08lx", static_cast<unsigned long>(status));
    // An unsigned file reads "WinVerifyTrust: 0x800b0100 (not signed)"; other failures show the
    // bare code.
    reason = status == static_cast<LONG>(TRUST_E_NOSIGNATURE) ? std::string(text) + " (not signed)" : text;
    return false;
}

} // namespace platform
