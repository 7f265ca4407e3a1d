#include "route/GeositeReader.h"

#include "common/Utf8Path.h"

#include <fstream>
#include <iterator>

namespace kelmora::engine {

namespace {

bool readUvarint(const std::vector<std::uint8_t>& data, std::size_t& offset, std::uint64_t& value)
{
    value = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {
        if (offset >= data.size())
            return false;
        std::uint8_t byte = data[offset++];
        value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return true;
    }
    return false;
}

bool readString(const std::vector<std::uint8_t>& data, std::size_t& offset, std::string& value)
{
    std::uint64_t length = 0;
    if (!readUvarint(data, offset, length) || length > data.size() - offset)
        return false;
    value.assign(data.begin() + static_cast<long>(offset), data.begin() + static_cast<long>(offset + length));
    offset += length;
    return true;
}

} // namespace

bool GeositeReader::open(const std::string& path, std::string& error)
{
    std::ifstream file(utf8Path(path), std::ios::binary);
    if (!file) {
        error = "cannot open geosite database \"" + path + "\"";
        return false;
    }
    std::vector<std::uint8_t> content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return parse(std::move(content), error);
}

bool GeositeReader::parse(std::vector<std::uint8_t> content, std::string& error)
{
    m_content = std::move(content);
    m_index.clear();
    std::size_t offset = 0;
    if (m_content.empty() || m_content[offset++] != 0) {
        error = "unknown geosite database version";
        return false;
    }
    std::uint64_t count = 0;
    if (!readUvarint(m_content, offset, count) || count > m_content.size()) {
        error = "malformed geosite index";
        return false;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        std::string code;
        Entry entry;
        if (!readString(m_content, offset, code) || !readUvarint(m_content, offset, entry.offset) ||
            !readUvarint(m_content, offset, entry.count)) {
            error = "malformed geosite index";
            return false;
        }
        m_index[code] = entry;
    }
    m_dataStart = offset;
    return true;
}

std::vector<std::string> GeositeReader::codes() const
{
    std::vector<std::string> result;
    for (const auto& [code, entry] : m_index)
        result.push_back(code);
    return result;
}

bool GeositeReader::read(const std::string& code, std::vector<Item>& items, std::string& error) const
{
    auto it = m_index.find(code);
    if (it == m_index.end()) {
        error = "geosite category \"" + code + "\" not found";
        return false;
    }
    if (it->second.offset > m_content.size() - m_dataStart) {
        error = "malformed geosite category \"" + code + "\"";
        return false;
    }
    std::size_t offset = m_dataStart + it->second.offset;
    for (std::uint64_t i = 0; i < it->second.count; ++i) {
        Item item;
        if (offset >= m_content.size()) {
            error = "malformed geosite category \"" + code + "\"";
            return false;
        }
        item.type = m_content[offset++];
        if (item.type > 3 || !readString(m_content, offset, item.value)) {
            error = "malformed geosite category \"" + code + "\"";
            return false;
        }
        items.push_back(std::move(item));
    }
    return true;
}

void GeositeReader::addTo(const std::vector<Item>& items, DomainMatcher& matcher)
{
    for (const Item& item : items) {
        switch (item.type) {
        case 0:
            matcher.addDomain(item.value);
            break;
        case 1:
            matcher.addSuffix(item.value);
            break;
        case 2:
            matcher.addKeyword(item.value);
            break;
        default:
            matcher.addRegex(item.value);
            break;
        }
    }
}

} // namespace kelmora::engine
