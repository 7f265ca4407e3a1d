#pragma once

#include <string>

namespace platform::detail {

// Windows 11 still reports "Windows 10" as its product name; builds from 22000 on are Windows 11.
std::string productNameForBuild(const std::string& productName, unsigned long build);

} // namespace platform::detail
