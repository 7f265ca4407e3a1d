#include "DeviceData.h"
#include "OsRelease.h"

#include <unistd.h>

namespace platform {

DeviceData deviceData() {
    // /etc/os-release is the system's own; /usr/lib/os-release is the vendor copy it may point to.
    if (::access("/etc/os-release", R_OK) == 0)
        return detail::deviceDataFromFile("/etc/os-release");
    return detail::deviceDataFromFile("/usr/lib/os-release");
}

std::string machineId() {
    return detail::machineIdFromFile("/etc/machine-id");
}

} // namespace platform
