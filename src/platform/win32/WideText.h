#pragma once

#include <string>

namespace platform::detail {

// UTF-8 to UTF-16 and back, for the wide Windows calls. Invalid input gives "".
std::wstring toWide(const std::string& text);
std::string toUtf8(const std::wstring& text);

// The system's description of a Win32 error code, e.g. "Access denied. (5)".
std::string systemMessage(unsigned long code);

} // namespace platform::detail
