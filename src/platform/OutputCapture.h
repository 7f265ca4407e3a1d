#pragma once

#include <cstddef>
#include <memory>

namespace platform {

// Points the process's standard output and standard error at one anonymous pipe and reads it back
// without blocking. Both the system's standard handles and the C runtime's descriptors 1 and 2 are
// moved, so whatever a loaded library prints lands in the pipe. The console descriptor of Platform.h
// is kept aside first, so the program's own console copy never comes back through the pipe.
//
// The steps are separate so that the caller can report each failure. Destroying the capture gives
// the process its original outputs back.
class OutputCapture {
public:
    OutputCapture();
    ~OutputCapture();
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    // Creates the pipe (default security and size).
    bool createPipe();
    // Installs the write end as standard output and standard error.
    bool redirect();
    // Puts the read end in non-blocking mode.
    bool makeNonBlocking();

    // Reads what the pipe holds now, at most size bytes; 0 when it is empty. Never blocks, even when
    // the read end could not be made non-blocking.
    std::size_t read(char* buffer, std::size_t size);

    // Waits at most timeoutMs for the pipe to hold something; true when it does. For a thread that
    // drains the pipe while the rest of the program is busy.
    bool waitReadable(int timeoutMs);

    // Gives standard output and error back as they were and closes the pipe.
    void restore();

    [[nodiscard]] bool redirected() const;

private:
    struct Handles;
    std::unique_ptr<Handles> m_handles;
};

} // namespace platform
