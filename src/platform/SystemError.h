#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// A system call failed; what() is the system's own description of the error.
class SystemError : public std::runtime_error {
public:
    SystemError(const std::string& message, long code) : std::runtime_error(message), m_code(code) {}
    [[nodiscard]] long code() const noexcept { return m_code; }

private:
    long m_code;
};

} // namespace platform
