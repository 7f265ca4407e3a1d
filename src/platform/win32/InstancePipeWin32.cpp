/*
 * Claims a named pipe for the current user, and delivers a message to the process that already
 * serves such a pipe. PipeClaim::claim creates the first instance under a descriptor that admits
 * this user alone, then connects to it itself. sendToPipe goes the other way: it connects,
 * compares the owner of the pipe and the user of its server with our own, and writes after both
 * match. Users are compared by SID, read from process tokens through processUser and tokenUser.
 */
#include "InstancePipe.h"
#include "WideText.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace platform {
namespace {

// Both empty forms are accepted: CreateFileW and CreateNamedPipeW fail with INVALID_HANDLE_VALUE,
// OpenProcess with null.
struct HandleCloser {
    void operator()(void* handle) const {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// For memory that Windows hands out to be freed with LocalFree, here SID strings and security
// descriptors.
struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};

// The user SID of a token, copied.
std::vector<unsigned char> tokenUser(HANDLE token) {
    DWORD size = 0;
    // This first call is expected to fail; it is made for the size, which stays 0 when the token
    // cannot be queried.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        return {};
    // The SID lies inside buffer, which dies with this function, so its bytes are copied out
    // before returning.
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    std::vector<unsigned char> copy(GetLengthSid(sid));
    CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid);
    return copy;
}

// An empty result means that the token could not be opened or read; sameSid and the callers treat
// that as no match or as a failure.
std::vector<unsigned char> processUser(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return {};
    Handle owned(token);
    return tokenUser(token);
}

std::string sidText(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return {};
    // Freed when the function returns, after toUtf8 has built the result from it.
    std::unique_ptr<void, LocalFreer> owned(text);
    return detail::toUtf8(text);
}

// An empty first SID is refused before EqualSid sees it, so a user that could not be read equals
// nobody. The cast is there because the API takes a non-const pointer.
bool sameSid(const std::vector<unsigned char>& a, PSID b) {
    return !a.empty() && b != nullptr && IsValidSid(b) && EqualSid(const_cast<unsigned char*>(a.data()), b) != FALSE;
}

} // namespace

std::string currentUserId() {
    const std::vector<unsigned char> user = processUser(GetCurrentProcess());
    return user.empty() ? std::string() : sidText(const_cast<unsigned char*>(user.data()));
}

std::string pipePath(const std::string& name) {
    return "\\\\.\\pipe\\" + name;
}

PipeClaim::~PipeClaim() {
    release();
}

// Clearing both members makes a second call harmless, which the destructor relies on after an
// explicit release.
void PipeClaim::release() {
    HandleCloser()(m_client);
    HandleCloser()(m_server);
    m_client = m_server = nullptr;
}

PipeClaim::Result PipeClaim::claim(const std::string& name, std::string& error) {
    // An earlier claim of this object is dropped first; otherwise its own instance would make the
    // first-instance flag below fail.
    release();
    const std::string user = currentUserId();
    if (user.empty()) {
        error = "cannot read the user of this process: " + detail::systemMessage(GetLastError());
        return Result::Failed;
    }
    // Owned by this user, full access for this user and nobody else (no inherited entries).
    const std::wstring sddl = detail::toWide("O:" + user + "D:P(A;;GA;;;" + user + ")");
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        error = "cannot build the pipe's security descriptor: " + detail::systemMessage(GetLastError());
        return Result::Failed;
    }
    // The descriptor has to outlive CreateNamedPipeW, since attributes merely points to it.
    std::unique_ptr<void, LocalFreer> ownedDescriptor(descriptor);
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};

    const std::wstring path = detail::toWide(pipePath(name));
    // The same pipe mode and instance limit as the server that listens under the name afterwards.
    HANDLE server = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 4096,
                                     4096, 3000, &attributes);
    if (server == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // With FILE_FLAG_FIRST_PIPE_INSTANCE, a name that exists already is reported as access
        // denied. That is the normal answer when another instance runs, so it becomes Taken and
        // not Failed.
        if (code == ERROR_ACCESS_DENIED || code == ERROR_PIPE_BUSY) {
            error = "the pipe " + pipePath(name) + " exists already";
            return Result::Taken;
        }
        error = "cannot create the pipe " + pipePath(name) + ": " + detail::systemMessage(code);
        return Result::Failed;
    }
    // Stored before the client is opened, so that release() can close it if the next step fails.
    m_server = server;
    // The claiming instance is kept busy by a connection of our own, so no client is ever handed to it.
    HANDLE client = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (client == INVALID_HANDLE_VALUE) {
        error = "cannot occupy the claimed pipe: " + detail::systemMessage(GetLastError());
        release();
        return Result::Failed;
    }
    m_client = client;
    return Result::Claimed;
}

PipeOwner sendToPipe(const std::string& name, const std::string& message, int timeoutMs, std::string& error) {
    const std::wstring path = detail::toWide(pipePath(name));
    HANDLE pipe = INVALID_HANDLE_VALUE;
    // The time limit covers connecting; the writes and the flush further down are not bound by it.
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
    for (;;) {
        pipe = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE)
            break;
        const DWORD code = GetLastError();
        // No pipe of that name means nobody serves it, so there is nothing to wait for and error
        // stays untouched.
        if (code == ERROR_FILE_NOT_FOUND)
            return PipeOwner::Absent;
        // A busy pipe is the one case worth another try, until the deadline. Access denied points
        // to another user, because a pipe made by claim() admits its own user alone; a pipe still
        // busy at the deadline ends as Unknown.
        if (code != ERROR_PIPE_BUSY || GetTickCount64() >= deadline) {
            error = "cannot connect to " + pipePath(name) + ": " + detail::systemMessage(code);
            return code == ERROR_ACCESS_DENIED ? PipeOwner::OtherUser : PipeOwner::Unknown;
        }
        // Waits in steps of at most 500 ms: with 1200 ms left it sleeps up to 500 and then tries
        // to open again. The result is ignored because the next CreateFileW decides.
        WaitNamedPipeW(path.c_str(), static_cast<DWORD>(std::min<ULONGLONG>(deadline - GetTickCount64(), 500)));
    }
    Handle owned(pipe);

    const std::vector<unsigned char> us = processUser(GetCurrentProcess());
    // The pipe object's owner: the user whose process created the name.
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
        error = "cannot read the owner of " + pipePath(name);
        return PipeOwner::Unknown;
    }
    // owner points into this descriptor, so it must stay alive until the last use of owner below.
    std::unique_ptr<void, LocalFreer> ownedDescriptor(descriptor);
    if (!sameSid(us, owner)) {
        error = pipePath(name) + " belongs to another user (" + sidText(owner) + ")";
        return PipeOwner::OtherUser;
    }
    // The process serving it must run as this user too.
    ULONG serverId = 0;
    if (!GetNamedPipeServerProcessId(pipe, &serverId)) {
        error = "cannot tell which process serves " + pipePath(name);
        return PipeOwner::Unknown;
    }
    // The limited query right is enough to open the token. A process that cannot be opened gives
    // an empty user below and is refused as another user's.
    Handle server(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, serverId));
    const std::vector<unsigned char> serverUser = server ? processUser(server.get()) : std::vector<unsigned char>{};
    if (serverUser.empty() || !sameSid(us, const_cast<unsigned char*>(serverUser.data()))) {
        error = pipePath(name) + " is served by a process of another user";
        return PipeOwner::OtherUser;
    }

    // The running instance brings its window to the front when asked; Windows lets it only with our consent.
    AllowSetForegroundWindow(serverId);
    size_t written = 0;
    // WriteFile may take part of the data, so the loop resumes after what was accepted. An empty
    // message writes nothing and still ends as Ours.
    while (written < message.size()) {
        DWORD chunk = 0;
        if (!WriteFile(pipe, message.data() + written, static_cast<DWORD>(message.size() - written), &chunk, nullptr)) {
            error = "cannot write to " + pipePath(name) + ": " + detail::systemMessage(GetLastError());
            return PipeOwner::Unknown;
        }
        written += chunk;
    }
    // Returns once the server has read everything: bytes still in the pipe when the client closes may be lost.
    FlushFileBuffers(pipe);
    return PipeOwner::Ours;
}

} // namespace platform
