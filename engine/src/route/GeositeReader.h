#pragma once

#include "route/DomainMatcher.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kelmora::engine {

// Reads sing-box's geosite.db: a version byte, an index of (code, offset, item count) and the items
// (type byte 0 domain, 1 suffix, 2 keyword, 3 regex, then a length-prefixed value), lengths as uvarints.
class GeositeReader {
public:
    struct Item {
        std::uint8_t type = 0;
        std::string value;
    };

    // Parses the index; false with a message for a missing or malformed file.
    bool open(const std::string& path, std::string& error);
    bool parse(std::vector<std::uint8_t> content, std::string& error);
    [[nodiscard]] std::vector<std::string> codes() const;
    // Items of one category; false when the code is absent or its items are malformed.
    bool read(const std::string& code, std::vector<Item>& items, std::string& error) const;
    static void addTo(const std::vector<Item>& items, DomainMatcher& matcher);

private:
    struct Entry {
        std::uint64_t offset = 0;
        std::uint64_t count = 0;
    };
    std::vector<std::uint8_t> m_content;
    std::size_t m_dataStart = 0;
    std::map<std::string, Entry> m_index;
};

} // namespace kelmora::engine
