#pragma once

#include "DeviceData.h"

#include <map>
#include <string>

namespace platform::detail {

// The KEY=value pairs of an os-release file, values unquoted the way a shell reads them.
// Blank lines, comments and lines that are not assignments are skipped.
std::map<std::string, std::string> parseOsRelease(const std::string& text);

// Device data from an os-release file; empty fields when the file cannot be read.
DeviceData deviceDataFromFile(const std::string& osReleasePath);

// The first line of a machine-id file without surrounding white space; "" when unreadable.
std::string machineIdFromFile(const std::string& path);

} // namespace platform::detail
