#include "ConsoleText.h"

#include <cerrno>

#include <unistd.h>

namespace platform {

bool isConsole(int) {
    return false;
}

void writeText(int descriptor, const std::string& utf8) {
    size_t done = 0;
    while (done < utf8.size()) {
        const ssize_t written = ::write(descriptor, utf8.data() + done, utf8.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        done += static_cast<size_t>(written);
    }
}

} // namespace platform
