#pragma once

#include <cstddef>
#include <string>

namespace kelmora::engine::test {

// The body the test origin servers send for "GET /bytes/N": N bytes of a fixed pattern that shows a lost, doubled or
// misplaced block.
inline std::string patternBody(std::size_t size)
{
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        body[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return body;
}

} // namespace kelmora::engine::test
