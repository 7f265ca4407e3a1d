#pragma once

#include <string>
#include <string_view>

namespace kelmora::engine {

// ASCII lower case, the comparison form of domain names, geo codes and sniffed names; other bytes stay as they are,
// whatever the process locale.
inline std::string asciiLower(std::string_view text)
{
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

} // namespace kelmora::engine
