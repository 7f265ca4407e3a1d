#include "CrashRecovery.h"

#include "SystemSettings.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

constexpr std::string_view helperFlag = "--recover-system-proxy-after-crash";
constexpr std::array crashSignals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
// How long the helper waits for the crashed process to end (a core dump can take a while).
constexpr int helperWaitSeconds = 60;

// Prepared by armCrashRecovery and only read by the handler. The strings are never freed: the handler may run at
// any moment until the process ends.
struct Prepared {
    std::string program;
    std::string pid;
    std::string workingDir;
    std::array<char*, 5> argv{};
};
Prepared* prepared = nullptr;

void onCrash(int signal) {
    if (Prepared* p = prepared; p != nullptr) {
        // vfork runs no fork handlers (they may wait on a lock the crash holds); the child only execs or exits.
        const pid_t child = ::vfork();
        if (child == 0) {
            ::execve(p->argv[0], p->argv.data(), environ);
            ::_exit(127);
        }
    }
    // SA_RESETHAND put the default action back; raising ends the process the way the signal would have.
    ::raise(signal);
}

} // namespace

void armCrashRecovery(const std::string& workingDir) {
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0 || workingDir.empty())
        return;
    auto* next = new Prepared{std::string(self, static_cast<size_t>(length)), std::to_string(::getpid()), workingDir};
    next->argv = {next->program.data(), const_cast<char*>(helperFlag.data()), next->pid.data(), next->workingDir.data(),
                  nullptr};
    prepared = next; // an earlier one stays allocated: a handler may be reading it right now

    struct sigaction action {};
    action.sa_handler = &onCrash;
    sigemptyset(&action.sa_mask);
    action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
    for (const int signal : crashSignals)
        ::sigaction(signal, &action, nullptr);
}

std::optional<int> runCrashRecoveryIfAsked(int argc, char** argv) {
    if (argc != 4 || std::string_view(argv[1]) != helperFlag)
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long crashed = std::strtol(argv[2], &end, 10);
    if (errno != 0 || end == argv[2] || *end != '\0' || crashed <= 1)
        return 2;
    // The crashed process is this helper's parent until it has ended; then the helper is handed to another one.
    for (int waited = 0; ::getppid() == static_cast<pid_t>(crashed); ++waited) {
        if (waited >= helperWaitSeconds * 20) {
            std::fputs("kelmora: the crashed process did not end; the system proxy was left as it is\n", stderr);
            return 1;
        }
        const timespec pause{0, 50'000'000};
        ::nanosleep(&pause, nullptr);
    }
    const std::string done = recoverSystemProxy(argv[3]);
    if (!done.empty())
        std::fprintf(stderr, "kelmora: after a crash: %s\n", done.c_str());
    return 0;
}

} // namespace platform
