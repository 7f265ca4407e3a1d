#pragma once

#include <string>

namespace platform {

// What a subscription server is told about the machine. Absent values are "".
struct DeviceData {
    // Windows: ProductName, with "10" read as "11" from build 22000 on. Linux: os-release PRETTY_NAME.
    std::string productName;
    // Windows: DisplayVersion. Linux: os-release VERSION_ID.
    std::string displayVersion;
    // Windows: ReleaseId. Linux: os-release VERSION_CODENAME.
    std::string releaseId;
};

DeviceData deviceData();

// The machine's identifier as the system stores it: Windows SQMClient MachineId (usually in braces),
// Linux /etc/machine-id. "" when there is none. Never throws.
std::string machineId();

} // namespace platform
