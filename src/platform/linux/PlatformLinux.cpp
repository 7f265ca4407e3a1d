#include "Platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool isAdmin() {
    return geteuid() == 0;
}

bool runsUnderWine() {
    return false;
}

int consoleDescriptor() {
    // Duplicated once, before anything can redirect descriptor 2.
    static const int fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    return fd;
}

void writeConsole(const std::string& text) {
    const int fd = consoleDescriptor();
    if (fd < 0)
        return;
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

bool createPrivateDirectory(const std::string& path) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        return true;
    const std::filesystem::path target(path);
    if (target.has_parent_path() && target.parent_path() != target)
        createPrivateDirectory(target.parent_path().string());
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string checkPrivateFolder(const std::string& path) {
    if (path.empty())
        return "no folder is given";
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat link {};
        if ((error == ELOOP || error == ENOTDIR) && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            return path + " is a symbolic link";
        return path + ": " + std::strerror(error);
    }
    struct stat info {};
    const bool known = ::fstat(fd, &info) == 0;
    ::close(fd);
    if (!known)
        return path + ": " + std::strerror(errno);
    if (info.st_uid != ::geteuid())
        return path + " belongs to another user";
    if ((info.st_mode & 0077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return path + " is open to other users (mode " + mode + ")";
    }
    return {};
}

std::string makePrivateFolder(const std::string& path) {
    if (path.empty())
        return "no folder is given";
    const std::filesystem::path target(path);
    if (target.has_parent_path() && target.parent_path() != target)
        createPrivateDirectory(target.parent_path().string());
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return "cannot create " + path + ": " + std::strerror(errno);
    return checkPrivateFolder(path);
}

bool socketPeerIsThisUser(long long descriptor) {
    struct ucred credentials {};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::geteuid();
}

bool createPrivateFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    return ok;
}

std::string executablePath() {
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

LibraryHandle loadLibrary(const std::string& path, std::string& error) {
    LibraryHandle library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = ::dlerror();
        error = reason ? reason : "cannot load " + path;
    }
    return library;
}

void* resolveSymbol(LibraryHandle library, const char* name) {
    return ::dlsym(library, name);
}

void closeLibrary(LibraryHandle library) {
    if (library != nullptr)
        ::dlclose(library);
}

} // namespace platform
