#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace kelmora::engine {

// The 16 bytes of a UUID written with or without hyphens.
class Uuid {
public:
    static std::optional<std::array<std::uint8_t, 16>> parse(const std::string& text);
};

} // namespace kelmora::engine
