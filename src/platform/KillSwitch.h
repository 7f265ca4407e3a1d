#pragma once

// The block that keeps traffic from leaving around the tunnel ("Блокировать трафик без VPN").
//
// Linux: two policy rules after the tunnel's own, one per family, "not fwmark <engine's mark> unreachable". The
// engine's sockets carry the mark and go out through the machine's routes; everything else reaches the network only
// through the tunnel's table, and once the tunnel is gone (the engine died with its process) nothing reaches it.
// Windows: Windows Filtering Platform filters, persistent, in a sublayer of ours: everything blocked except the
// program itself, loopback, the tunnel adapter and DHCP.
//
// The block lives in the system, not in the process: it stays when the process is killed. While an instance
// holds it, a lock file in the working folder is locked, so a later start can tell a block left behind from one
// in use.

#include <cstdint>
#include <string>

namespace platform {

class KillSwitch {
public:
    explicit KillSwitch(std::string workingDir);
    ~KillSwitch(); // lets go of the lock; the block itself stays
    KillSwitch(const KillSwitch&) = delete;
    KillSwitch& operator=(const KillSwitch&) = delete;

    // Puts the block in place (one already there, left by an earlier run, is kept) and holds it. False with
    // `error` set when the system refuses.
    bool engage(std::string& error);
    // Takes the block away, held here or left behind, and lets go of the lock.
    bool release(std::string& error);
    [[nodiscard]] bool held() const { return m_lock != -1; }

    // True when the block is in place.
    static bool inPlace();
    // True when the block is in place and no live instance holds it.
    static bool leftBehind(const std::string& workingDir);

private:
    bool lock(std::string& error);
    void unlock();
    bool placeFilters(std::string& error); // Windows
    std::string m_lockPath;
    std::intptr_t m_lock = -1; // a descriptor on Linux, a handle on Windows
};

} // namespace platform
