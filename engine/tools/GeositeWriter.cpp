// Writes geosite.db in sing-box's format and the sorted category list from a folder of category files.
//
// Each file <category>.txt holds one rule a line in the v2fly domain-list style: "domain:x" (or a bare "x") for x
// and its subdomains, "full:x" for x alone, "keyword:x", "regexp:x". "#" starts a comment.
//
// usage: kelmora-geosite-writer <data folder> <geosite.db> <geosite_list.txt>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

struct Item {
    std::uint8_t type;
    std::string value;
};

void writeUvarint(std::string& out, std::uint64_t value)
{
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

void writeString(std::string& out, const std::string& value)
{
    writeUvarint(out, value.size());
    out += value;
}

std::string trim(const std::string& text)
{
    auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return {};
    auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

bool readCategory(const std::filesystem::path& path, std::vector<Item>& items)
{
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        line = trim(line.substr(0, line.find('#')));
        if (line.empty())
            continue;
        auto colon = line.find(':');
        std::string kind = colon == std::string::npos ? "domain" : line.substr(0, colon);
        std::string value = colon == std::string::npos ? line : line.substr(colon + 1);
        if (kind != "regexp")
            std::transform(value.begin(), value.end(), value.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (value.empty()) {
            std::cerr << path << ": empty value in \"" << line << "\"\n";
            return false;
        }
        if (kind == "domain") {
            items.push_back({0, value});
            items.push_back({1, "." + value});
        } else if (kind == "full") {
            items.push_back({0, value});
        } else if (kind == "keyword") {
            items.push_back({2, value});
        } else if (kind == "regexp") {
            items.push_back({3, value});
        } else {
            std::cerr << path << ": unknown rule kind \"" << kind << "\"\n";
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: " << argv[0] << " <data folder> <geosite.db> <geosite_list.txt>\n";
        return 2;
    }
    std::map<std::string, std::vector<Item>> categories;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
        if (entry.path().extension() != ".txt")
            continue;
        std::string code = entry.path().stem().string();
        std::transform(code.begin(), code.end(), code.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (!readCategory(entry.path(), categories[code]))
            return 1;
    }
    std::string data;
    std::map<std::string, std::size_t> offsets;
    for (const auto& [code, items] : categories) {
        offsets[code] = data.size();
        for (const Item& item : items) {
            data.push_back(static_cast<char>(item.type));
            writeString(data, item.value);
        }
    }
    std::string out(1, '\0');
    writeUvarint(out, categories.size());
    for (const auto& [code, items] : categories) {
        writeString(out, code);
        writeUvarint(out, offsets[code]);
        writeUvarint(out, items.size());
    }
    out += data;
    std::ofstream(argv[2], std::ios::binary) << out;
    std::ofstream list(argv[3]);
    for (const auto& [code, items] : categories)
        list << code << "\n";
    return 0;
}
