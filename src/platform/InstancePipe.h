#pragma once

// The single-instance endpoint on Windows: a named pipe that only this user's processes can serve or reach.
// (On Linux the endpoint is a user-only local socket whose peers are checked with SO_PEERCRED.)
//
// The name is claimed by creating its first instance (FILE_FLAG_FIRST_PIPE_INSTANCE) with a security descriptor
// for this user only, and the claim is held for the life of the process: no other user can then create an
// instance under the name, so every instance a client reaches is ours. A client checks, before it sends
// anything, that the pipe belongs to this user and that the process serving it runs as this user.

#include <string>

#ifdef _WIN32
namespace platform {

// The user's security identifier in its string form ("S-1-5-21-..."), or "" when the system cannot tell.
std::string currentUserId();

// The full pipe path "\\.\pipe\<name>" for a name.
std::string pipePath(const std::string& name);

class PipeClaim {
public:
    enum class Result { Claimed, Taken, Failed };

    PipeClaim() = default;
    ~PipeClaim();
    PipeClaim(const PipeClaim&) = delete;
    PipeClaim& operator=(const PipeClaim&) = delete;

    // Creates the first instance of the pipe and connects to it, so that it is never handed to a client.
    // Taken: the name exists already (an instance of ours that runs, or someone else's pipe).
    Result claim(const std::string& name, std::string& error);
    void release();

private:
    void* m_server = nullptr;
    void* m_client = nullptr;
};

enum class PipeOwner { Ours, OtherUser, Absent, Unknown };

// Connects to the pipe, checks that its owner and its server process's user are this user, and only then writes
// the message (an empty message only probes) and lets the server process take the foreground. Gives Ours when the
// message was handed over; OtherUser when the check failed (nothing was sent); Absent when nobody serves the
// name; Unknown with `error` set on any other failure.
PipeOwner sendToPipe(const std::string& name, const std::string& message, int timeoutMs, std::string& error);

} // namespace platform
#endif
