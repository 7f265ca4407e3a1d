/*
 * Converts text between UTF-8 and UTF-16 and describes Win32 error codes. Both conversions call
 * the system twice, first to measure and then to fill a string of that exact length.
 * systemMessage() passes the system's wide text through toUtf8().
 */
#include "WideText.h"

#include <windows.h>

namespace platform::detail {

std::wstring toWide(const std::string& text) {
    if (text.empty())
        return {};
    // With an explicit size no terminating NUL is counted or written, and NULs inside the text are
    // kept.
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0)
        return {};
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length);
    return wide;
}

std::string toUtf8(const std::wstring& text) {
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return {};
    std::string narrow(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

std::string systemMessage(unsigned long code) {
    wchar_t* buffer = nullptr;
    // The system allocates the buffer, so it is copied and then freed with LocalFree. Inserts are
    // ignored because there are no arguments to fill placeholders such as %1.
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : std::wstring();
    if (buffer != nullptr)
        LocalFree(buffer);
    // System messages usually end in a line break, which would separate the text from its number.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    const std::string number = "(" + std::to_string(code) + ")";
    return text.empty() ? "Error " + number : toUtf8(text) + " " + number;
}

} // namespace platform::detail
