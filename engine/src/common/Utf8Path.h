#pragma once

#include <filesystem>
#include <string>

namespace kelmora::engine {

// A path handed over as UTF-8 (the C entries, the document) as the file system takes it. A plain std::string path
// is read in the ANSI code page on Windows, which breaks a user folder with letters outside it.
inline std::filesystem::path utf8Path(const std::string& text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

} // namespace kelmora::engine
