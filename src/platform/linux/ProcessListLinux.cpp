#include "DesktopEntries.h"
#include "ProcessList.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>

#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {

namespace {

std::optional<std::string> readExe(std::uint32_t pid) {
    std::string buffer(4096, '\0');
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (length <= 0 || static_cast<size_t>(length) >= buffer.size())
        return std::nullopt;
    buffer.resize(static_cast<size_t>(length));
    return buffer;
}

std::optional<std::uint32_t> parsePid(const std::string& name) {
    if (name.empty() || name.size() > 10 ||
        !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const unsigned long value = std::stoul(name);
    if (value == 0 || value > 0xFFFFFFFFUL)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// What one listing reads about installed programs. The desktop entries are parsed once per listing,
// and the icon and name calls that follow a listing use the same ones.
struct Listing {
    std::vector<std::string> dataDirs = detail::dataDirs();
    std::vector<std::string> themes = detail::iconThemes();
    detail::DesktopEntries desktop = detail::DesktopEntries::fromSystem();
};

std::mutex listingMutex;
std::shared_ptr<const Listing> lastListing;

std::shared_ptr<const Listing> newListing() {
    auto listing = std::make_shared<const Listing>();
    const std::lock_guard lock(listingMutex);
    lastListing = listing;
    return listing;
}

std::shared_ptr<const Listing> currentListing() {
    {
        const std::lock_guard lock(listingMutex);
        if (lastListing)
            return lastListing;
    }
    return newListing();
}

} // namespace

std::string fileNameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Processes whose executable cannot be read (kernel threads, other users' processes) are left out,
// as Windows leaves out the processes it cannot open.
std::vector<ProcessEntry> processList() {
    std::vector<std::uint32_t> pids;
    std::error_code error;
    for (fs::directory_iterator it("/proc", error); !error && it != fs::directory_iterator(); it.increment(error)) {
        if (const auto pid = parsePid(it->path().filename().string()))
            pids.push_back(*pid);
    }
    std::sort(pids.begin(), pids.end());

    const std::shared_ptr<const Listing> listing = newListing();
    std::vector<ProcessEntry> list;
    for (const std::uint32_t pid : pids) {
        const std::optional<std::string> path = readExe(pid);
        if (!path)
            continue;
        ProcessEntry entry;
        entry.pid = pid;
        entry.path = *path;
        entry.processName = fileNameOf(entry.path);
        const detail::DesktopEntries::Entry* match = listing->desktop.find(entry.path);
        const std::string name = match != nullptr && !match->name.empty() ? match->name : entry.processName;
        if (!name.empty())
            entry.displayName = name;
        if (match != nullptr && detail::iconFile(match->icon, listing->dataDirs, listing->themes))
            entry.icon = 1;
        list.push_back(std::move(entry));
    }
    return list;
}

std::optional<std::string> fileDescription(const std::string& path) {
    const detail::DesktopEntries::Entry* match = currentListing()->desktop.find(path);
    if (match == nullptr || match->name.empty())
        return std::nullopt;
    return match->name;
}

std::optional<Bytes> exeIconPng(const std::string& path) {
    if (path.empty())
        return std::nullopt;
    const std::shared_ptr<const Listing> listing = currentListing();
    const detail::DesktopEntries::Entry* match = listing->desktop.find(path);
    if (match == nullptr)
        return std::nullopt;
    return detail::iconFile(match->icon, listing->dataDirs, listing->themes);
}

std::optional<Bytes> iconToPng(void*) {
    return std::nullopt;
}

} // namespace platform
