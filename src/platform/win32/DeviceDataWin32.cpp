/*
 * Reads the Windows version texts and a machine identifier from HKEY_LOCAL_MACHINE. Both public
 * functions open their key for queries only, and a key that cannot be opened gives an empty
 * result, as a missing text value gives "".
 */
#include "DeviceDataWin32.h"

#include "DeviceData.h"
#include "Registry.h"
#include "WideText.h"

#include <cwchar>

namespace platform {

namespace detail {

std::string productNameForBuild(const std::string& productName, unsigned long build) {
    if (build <= 21999)
        return productName;
    std::string name = productName;
    // The search resumes behind the two characters just written: "Windows 10 Pro" with build 22631
    // becomes "Windows 11 Pro".
    for (size_t at = name.find("10"); at != std::string::npos; at = name.find("10", at + 2))
        name.replace(at, 2, "11");
    return name;
}

} // namespace detail

namespace {

std::string text(const detail::RegistryKey& key, const wchar_t* name) {
    return detail::toUtf8(key.readText(name).value_or(std::wstring()));
}

} // namespace

DeviceData deviceData() {
    detail::RegistryKey key;
    if (key.open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", KEY_QUERY_VALUE) !=
        ERROR_SUCCESS)
        return {};
    const std::wstring build = key.readText(L"CurrentBuildNumber").value_or(L"0");
    // A build text without leading digits parses as 0, which leaves the product name as stored.
    const unsigned long buildNumber = std::wcstoul(build.c_str(), nullptr, 10);
    return {detail::productNameForBuild(text(key, L"ProductName"), buildNumber), text(key, L"DisplayVersion"),
            text(key, L"ReleaseId")};
}

std::string machineId() {
    detail::RegistryKey key;
    if (key.open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\SQMClient", KEY_QUERY_VALUE) != ERROR_SUCCESS)
        return {};
    return text(key, L"MachineId");
}

} // namespace platform
