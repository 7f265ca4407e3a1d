#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One running process. Texts are UTF-8.
struct ProcessEntry {
    std::uint32_t pid = 0;
    // Full path of the executable as the system reports it; "" when it cannot be read.
    std::string path;
    // The part of path after its last separator ("\" on Windows, "/" elsewhere); "" when path is "".
    std::string processName;
    // The readable name (Windows: the version resource's FileDescription; Linux: the Name of the
    // desktop entry that starts this executable), else processName; absent when that is empty.
    std::optional<std::string> displayName;
    // Present when the executable has an icon. On Windows the number of the extracted icon handle (the
    // handle is destroyed before the entry is returned, so the number only tells that an icon exists);
    // elsewhere 1.
    std::optional<std::uint64_t> icon;
};

using Bytes = std::vector<unsigned char>;

// The processes this user may open, in the order the system enumerates them. At most 1024 process
// identifiers are considered on Windows. An enumeration failure gives an empty list.
std::vector<ProcessEntry> processList();

// The readable name of an executable (see ProcessEntry::displayName), or nothing.
std::optional<std::string> fileDescription(const std::string& path);

// The executable's icon as PNG file bytes, or nothing (no icon, "" path, a failed conversion). On Linux
// the icon of the desktop's icon theme, which may be an SVG file: its bytes come as they are, and the
// caller renders them (this layer has no SVG renderer). The desktop entries read by processList() serve
// this call and fileDescription() until the next listing.
std::optional<Bytes> exeIconPng(const std::string& path);

// A native icon handle (Windows HICON) as PNG file bytes through GDI+, or nothing on any failure. The
// handle stays the caller's. Other systems have no such handles and always give nothing.
std::optional<Bytes> iconToPng(void* iconHandle);

// The part of path after its last separator of this system.
std::string fileNameOf(const std::string& path);

} // namespace platform
