#include "AutoStartEntry.h"
#include "DesktopProxy.h"
#include "Platform.h"
#include "SystemError.h"
#include "SystemSettings.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

[[noreturn]] void throwErrno(int error) {
    throw SystemError(std::strerror(error), error);
}

void writeWholeFile(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throwErrno(errno);
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            throwErrno(error);
        }
        written += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throwErrno(error);
    }
}

} // namespace

bool isSystemProxyEnabled() {
    return desktop_proxy::anyEnabled(desktop_proxy::capture());
}

void disableSystemProxy() {
    // Without desktop proxy settings nothing is switched on.
    std::string error;
    if (!desktop_proxy::switchOff(desktop_proxy::capture(), error))
        throw SystemError(error, EACCES);
}

std::string recoverSystemProxy(const std::string& workingDir) {
    std::string detail;
    switch (desktop_proxy::recoverStale(workingDir, detail)) {
    case desktop_proxy::Recovery::Restored:
    case desktop_proxy::Recovery::SwitchedOff:
        return detail;
    case desktop_proxy::Recovery::Failed:
        return "The system proxy left by a previous run could not be put back: " + detail;
    case desktop_proxy::Recovery::Nothing:
    case desktop_proxy::Recovery::InUse:
        break;
    }
    return {};
}

void setAutoStart(bool enable) {
    const std::string path = detail::autoStartEntryPath();
    if (!enable) {
        if (::unlink(path.c_str()) != 0)
            throwErrno(errno);
        return;
    }
    const std::string program = executablePath();
    if (program.empty())
        throwErrno(ENOENT);
    const std::string entry = detail::autoStartEntry(program);
    if (!createPrivateDirectory(std::filesystem::path(path).parent_path().string()))
        throwErrno(errno != 0 ? errno : EACCES);
    writeWholeFile(path, entry);
}

bool isAutoStartEnabled() {
    struct stat info {};
    return ::lstat(detail::autoStartEntryPath().c_str(), &info) == 0;
}

} // namespace platform
