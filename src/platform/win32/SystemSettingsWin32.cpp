#include "InternetProxy.h"
#include "Platform.h"
#include "Registry.h"
#include "SystemError.h"
#include "SystemSettings.h"
#include "WideText.h"

namespace platform {

namespace {

constexpr const wchar_t* internetSettingsKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr const wchar_t* proxyEnableValue = L"ProxyEnable";
constexpr const wchar_t* runKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* autoStartValue = L"Kelmora";

} // namespace

bool isSystemProxyEnabled() {
    detail::RegistryKey key;
    if (key.open(HKEY_CURRENT_USER, internetSettingsKey, KEY_QUERY_VALUE) != ERROR_SUCCESS)
        return false;
    // A missing or non-numeric value is an empty optional, which never equals 1, so it counts as
    // disabled.
    return key.readNumber(proxyEnableValue) == 1ULL;
}

void disableSystemProxy() {
    detail::RegistryKey key;
    detail::throwRegistryError(key.open(HKEY_CURRENT_USER, internetSettingsKey, KEY_SET_VALUE));
    detail::throwRegistryError(key.writeNumber(proxyEnableValue, 0));
}

std::string recoverSystemProxy(const std::string& workingDir) {
    // The engine puts the Internet Settings back itself when the process ends without stopping it, but not when
    // the process is terminated: then its record in the working folder is what this start puts back.
    std::string detail;
    switch (internet_proxy::recoverStale(workingDir, detail)) {
    case internet_proxy::Recovery::Restored:
    case internet_proxy::Recovery::SwitchedOff:
        return detail;
    case internet_proxy::Recovery::Failed:
        return "The system proxy left by a previous run could not be put back: " + detail;
    case internet_proxy::Recovery::Nothing:
    case internet_proxy::Recovery::InUse:
        break;
    }
    return {};
}

void setAutoStart(bool enable) {
    detail::RegistryKey key;
    if (!enable) {
        detail::throwRegistryError(key.open(HKEY_CURRENT_USER, runKey, KEY_SET_VALUE));
        // Throws when there is no entry to delete, so switching off twice in a row fails the
        // second time.
        detail::throwRegistryError(key.deleteValue(autoStartValue));
        return;
    }
    const std::wstring program = detail::toWide(executablePath());
    // This status always throws, so an empty pair of quotes is never stored as the command.
    if (program.empty())
        detail::throwRegistryError(ERROR_FILE_NOT_FOUND);
    // The sign-in launcher reads the value as a command line: unquoted, a path with spaces such as
    // C:\Program Files\... would first be tried as C:\Program.exe.
    detail::throwRegistryError(key.create(HKEY_CURRENT_USER, runKey, KEY_SET_VALUE));
    detail::throwRegistryError(key.writeText(autoStartValue, L"\"" + program + L"\""));
}

bool isAutoStartEnabled() {
    detail::RegistryKey key;
    // Only the entry's presence counts; the path stored in it is not compared with this program.
    return key.open(HKEY_CURRENT_USER, runKey, KEY_QUERY_VALUE) == ERROR_SUCCESS && key.hasValue(autoStartValue);
}

} // namespace platform
