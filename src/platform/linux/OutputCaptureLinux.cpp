/*
 * Leads the process's standard output and standard error into a pipe that the program can read
 * itself. createPipe() has to come first, because redirect() needs the write end; read() and
 * waitReadable() work on the other end, and restore() puts the old descriptors back and closes the
 * pipe. The state is kept in Handles, where -1 stands for no descriptor.
 */
#include "OutputCapture.h"
#include "Platform.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <utility>

namespace platform {

struct OutputCapture::Handles {
    int readFd = -1;
    int writeFd = -1;
    int savedOut = -1; // descriptors 1 and 2 as they were, for restore()
    int savedErr = -1;
    bool redirected = false;
};

OutputCapture::OutputCapture() : m_handles(std::make_unique<Handles>()) {}

OutputCapture::~OutputCapture() {
    restore();
}

bool OutputCapture::createPipe() {
    if (m_handles->readFd >= 0)
        return true;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    m_handles->readFd = fds[0];
    m_handles->writeFd = fds[1];
    return true;
}

bool OutputCapture::redirect() {
    if (m_handles->writeFd < 0)
        return false;
    if (m_handles->redirected)
        return true;
    consoleDescriptor(); // the console copy keeps the original standard error
    // Text still in the stdio buffers belongs to the old output; flushed later, it would end up in
    // the pipe.
    std::fflush(nullptr);
    // The lowest number allowed is 3, so a copy cannot take the place of a standard descriptor
    // that happens to be closed. A closed descriptor gives -1 here, which restore() relies on.
    m_handles->savedOut = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    m_handles->savedErr = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    m_handles->redirected = true;
    // Close-on-exec: a program started from here (a browser opening a link) must not write into the
    // log, nor into a pipe that nobody reads once Kelmora has ended.
    const bool out = ::dup3(m_handles->writeFd, STDOUT_FILENO, O_CLOEXEC) >= 0;
    const bool err = ::dup3(m_handles->writeFd, STDERR_FILENO, O_CLOEXEC) >= 0;
    return out && err;
}

bool OutputCapture::makeNonBlocking() {
    const int flags = ::fcntl(m_handles->readFd, F_GETFL);
    return flags >= 0 && ::fcntl(m_handles->readFd, F_SETFL, flags | O_NONBLOCK) == 0;
}

std::size_t OutputCapture::read(char* buffer, std::size_t size) {
    if (m_handles->readFd < 0 || size == 0)
        return 0;
    // With a timeout of 0 poll() only looks, so an empty pipe gives 0 at once even when
    // makeNonBlocking() was not called.
    pollfd ready{m_handles->readFd, POLLIN, 0};
    if (::poll(&ready, 1, 0) <= 0 || (ready.revents & POLLIN) == 0)
        return 0;
    for (;;) {
        const ssize_t n = ::read(m_handles->readFd, buffer, size);
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
}

bool OutputCapture::waitReadable(int timeoutMs) {
    if (m_handles->readFd < 0)
        return false;
    pollfd ready{m_handles->readFd, POLLIN, 0};
    return ::poll(&ready, 1, timeoutMs) > 0 && (ready.revents & POLLIN) != 0;
}

void OutputCapture::restore() {
    Handles& h = *m_handles;
    if (h.redirected) {
        // Flushed while descriptors 1 and 2 still lead to the pipe, so captured text does not turn
        // up on the old output.
        std::fflush(nullptr);
        for (const auto& [saved, target] :
             {std::pair{h.savedOut, STDOUT_FILENO}, std::pair{h.savedErr, STDERR_FILENO}}) {
            // Without a saved copy there is nothing to go back to, so the target is closed and no
            // longer holds the pipe open.
            if (saved >= 0) {
                ::dup2(saved, target);
                ::close(saved);
            } else {
                ::close(target);
            }
        }
        h.savedOut = h.savedErr = -1;
        h.redirected = false;
    }
    // Runs even when nothing was redirected. Setting -1 lets the destructor call restore() again
    // without closing a number that may since belong to another file.
    for (int* fd : {&h.readFd, &h.writeFd}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

bool OutputCapture::redirected() const {
    return m_handles->redirected;
}

} // namespace platform
