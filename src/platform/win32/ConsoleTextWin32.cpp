/*
 * Sends UTF-8 text to a C runtime descriptor, converted to UTF-16 when consoleHandle finds a
 * console behind it and as plain bytes when the output is redirected.
 */
#include "ConsoleText.h"

#include "win32/WideText.h"

#include <windows.h>

#include <io.h>

namespace platform {

namespace {

HANDLE consoleHandle(int descriptor) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    DWORD mode = 0;
    // GetConsoleMode fails for files and pipes, so a redirected descriptor gives null here and its
    // bytes stay UTF-8.
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle : nullptr;
}

} // namespace

bool isConsole(int descriptor) {
    return consoleHandle(descriptor) != nullptr;
}

void writeText(int descriptor, const std::string& utf8) {
    if (utf8.empty())
        return;
    if (HANDLE console = consoleHandle(descriptor)) {
        const std::wstring wide = detail::toWide(utf8);
        size_t done = 0;
        while (done < wide.size()) {
            DWORD written = 0;
            // Long text goes out in pieces: 40000 units are written as 16384, 16384 and 7232.
            const auto chunk = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 16384));
            // A call that reports success with nothing written must also end the loop, or it would
            // spin forever.
            if (!WriteConsoleW(console, wide.data() + done, chunk, &written, nullptr) || written == 0)
                return;
            done += written;
        }
        return;
    }
    size_t done = 0;
    while (done < utf8.size()) {
        const int written = _write(descriptor, utf8.data() + done, static_cast<unsigned>(utf8.size() - done));
        if (written <= 0)
            return;
        done += static_cast<size_t>(written);
    }
}

} // namespace platform
