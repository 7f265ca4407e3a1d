#include "OutputCapture.h"
#include "Platform.h"

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace platform {

struct OutputCapture::Handles {
    HANDLE readHandle = nullptr;  // read end of the pipe
    HANDLE writeHandle = nullptr; // write end, installed as standard output and error
    // Standard output and error as they were, for restore(): duplicated, because pointing the C
    // runtime's descriptors elsewhere closes the handles they held.
    HANDLE savedOut = nullptr;
    HANDLE savedErr = nullptr;
    int savedOutFd = -1;
    int savedErrFd = -1;
    bool redirected = false;
};

namespace {

HANDLE duplicate(HANDLE handle) {
    HANDLE copy = nullptr;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

// SetStdHandle alone leaves the C runtime's descriptors 1 and 2 on the old console, so printf and
// write(1, ...) would miss the pipe: the descriptor is pointed at a copy of the write end too.
bool pointDescriptor(HANDLE writeHandle, int fd) {
    HANDLE copy = duplicate(writeHandle);
    if (copy == nullptr)
        return false;
    const int temporary = _open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_WRONLY);
    if (temporary < 0) {
        CloseHandle(copy);
        return false;
    }
    const bool moved = _dup2(temporary, fd) == 0;
    _close(temporary);
    if (moved)
        _setmode(fd, _O_BINARY);
    return moved;
}

void putBack(int saved, int fd) {
    if (saved >= 0) {
        _dup2(saved, fd);
        _close(saved);
    } else {
        _close(fd);
    }
}

} // namespace

OutputCapture::OutputCapture() : m_handles(std::make_unique<Handles>()) {}

OutputCapture::~OutputCapture() {
    restore();
}

bool OutputCapture::createPipe() {
    if (m_handles->readHandle != nullptr)
        return true;
    return CreatePipe(&m_handles->readHandle, &m_handles->writeHandle, nullptr, 0) != 0;
}

bool OutputCapture::redirect() {
    Handles& h = *m_handles;
    if (h.writeHandle == nullptr)
        return false;
    if (h.redirected)
        return true;
    consoleDescriptor(); // the console copy keeps the original standard error
    std::fflush(nullptr);
    h.savedOut = duplicate(GetStdHandle(STD_OUTPUT_HANDLE));
    h.savedErr = duplicate(GetStdHandle(STD_ERROR_HANDLE));
    h.savedOutFd = _dup(1);
    h.savedErrFd = _dup(2);
    h.redirected = true;
    // The descriptors first: moving them may set the standard handles to copies of their own.
    const bool descriptors = pointDescriptor(h.writeHandle, 1) && pointDescriptor(h.writeHandle, 2);
    const bool out = SetStdHandle(STD_OUTPUT_HANDLE, h.writeHandle) != 0;
    const bool err = SetStdHandle(STD_ERROR_HANDLE, h.writeHandle) != 0;
    return descriptors && out && err;
}

bool OutputCapture::makeNonBlocking() {
    DWORD mode = PIPE_NOWAIT;
    return m_handles->readHandle != nullptr && SetNamedPipeHandleState(m_handles->readHandle, &mode, nullptr, nullptr);
}

std::size_t OutputCapture::read(char* buffer, std::size_t size) {
    if (m_handles->readHandle == nullptr || size == 0)
        return 0;
    // Peek first: a read end left in blocking mode would otherwise hang on an empty pipe.
    DWORD available = 0;
    if (!PeekNamedPipe(m_handles->readHandle, nullptr, 0, nullptr, &available, nullptr) || available == 0)
        return 0;
    const DWORD wanted = static_cast<DWORD>(size < available ? size : available);
    DWORD count = 0;
    if (!ReadFile(m_handles->readHandle, buffer, wanted, &count, nullptr))
        return 0;
    return count;
}

bool OutputCapture::waitReadable(int timeoutMs) {
    // Anonymous pipes have no waitable read readiness: look every few milliseconds.
    constexpr DWORD step = 5;
    for (int waited = 0;; waited += static_cast<int>(step)) {
        DWORD available = 0;
        if (m_handles->readHandle == nullptr ||
            !PeekNamedPipe(m_handles->readHandle, nullptr, 0, nullptr, &available, nullptr))
            return false;
        if (available > 0)
            return true;
        if (waited >= timeoutMs)
            return false;
        Sleep(step);
    }
}

void OutputCapture::restore() {
    Handles& h = *m_handles;
    if (h.redirected) {
        std::fflush(nullptr);
        putBack(h.savedOutFd, 1);
        putBack(h.savedErrFd, 2);
        SetStdHandle(STD_OUTPUT_HANDLE, h.savedOut);
        SetStdHandle(STD_ERROR_HANDLE, h.savedErr);
        h.savedOut = h.savedErr = nullptr; // now the process's own standard handles
        h.savedOutFd = h.savedErrFd = -1;
        h.redirected = false;
    }
    for (HANDLE* handle : {&h.readHandle, &h.writeHandle}) {
        if (*handle != nullptr)
            CloseHandle(*handle);
        *handle = nullptr;
    }
}

bool OutputCapture::redirected() const {
    return m_handles->redirected;
}

} // namespace platform
