#include "proto/Uuid.h"

namespace kelmora::engine {

std::optional<std::array<std::uint8_t, 16>> Uuid::parse(const std::string& text)
{
    std::array<std::uint8_t, 16> bytes{};
    std::size_t count = 0;
    int high = -1;
    for (char c : text) {
        if (c == '-')
            continue;
        int value = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (value < 0 || count >= 16)
            return std::nullopt;
        if (high < 0) {
            high = value;
        } else {
            bytes[count++] = static_cast<std::uint8_t>(high << 4 | value);
            high = -1;
        }
    }
    if (count != 16 || high >= 0)
        return std::nullopt;
    return bytes;
}

} // namespace kelmora::engine
