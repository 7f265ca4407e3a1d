#pragma once

// The desktop's proxy settings on Linux, shared by the engine (which points them at its inbound while it runs) and
// the program (which reads and switches them off, and repairs what a killed engine left behind).
//
// GNOME keeps them in GSettings (org.gnome.system.proxy), reached through GIO; KDE Plasma in the [Proxy Settings]
// group of kioslaverc, whose readers are told of a change by the D-Bus signal Plasma's own settings send. Each
// desktop whose settings exist here is changed; on a machine with neither nothing is.
//
// Before the first change the previous values are recorded in a file of the working folder, and the file stays
// locked while the change stands. A start that finds the desktop still pointing at our endpoint with that file
// unlocked knows the instance that changed it is gone, and puts the recorded values back.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::desktop_proxy {

struct Endpoint {
    std::string host;
    std::uint16_t port = 0;
    friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// The endpoint of the program's own mixed inbound.
Endpoint ownEndpoint();

// The proxy values of each desktop, as they were.
struct Snapshot {
    bool gnome = false; // GNOME's settings exist; gnomeValues holds "schema key" and the value in GVariant text
    std::vector<std::pair<std::string, std::string>> gnomeValues;
    bool kde = false; // KDE's settings are in use; kdeValues holds each key of [Proxy Settings] or its absence
    std::vector<std::pair<std::string, std::optional<std::string>>> kdeValues;

    [[nodiscard]] bool empty() const { return !gnome && !kde; }
};

// The desktops whose proxy settings exist here, with their current values.
Snapshot capture();
// True when a desktop of the snapshot has its proxy switched on and pointing at `endpoint`.
bool pointsAt(const Snapshot& snapshot, const Endpoint& endpoint);
// True when a desktop has a manual proxy switched on (pointing anywhere); an automatic configuration is not one.
bool anyEnabled(const Snapshot& snapshot);

// Points every desktop of `desktops` at the endpoint. False with `error` set when a value cannot be written.
bool apply(const Snapshot& desktops, const Endpoint& endpoint, std::string& error);
// Writes the snapshot's values back. A desktop whose saved values point at `ours` is switched off instead, so a
// restore never brings back our own endpoint.
bool putBack(const Snapshot& snapshot, const Endpoint& ours, std::string& error);
// Switches the proxy of every desktop of `desktops` off and leaves its other values alone.
bool switchOff(const Snapshot& desktops, std::string& error);

// The record of what the desktop held before the engine changed it, kept in the working folder.
class Record {
public:
    explicit Record(std::string workingDir);
    ~Record();
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    // Writes the snapshot and the endpoint it is changed to, and keeps the file locked until release().
    bool write(const Snapshot& before, const Endpoint& endpoint, std::string& error);
    // Removes the record and lets go of its lock.
    void release();

    [[nodiscard]] const std::string& path() const { return m_path; }

private:
    std::string m_path;
    int m_fd = -1;
};

enum class Recovery {
    Nothing,     // the desktop does not point at our endpoint (or has no proxy settings)
    Restored,    // a recorded state was put back
    SwitchedOff, // it pointed at our endpoint with no record: switched off
    InUse,       // another instance of ours holds the record: left alone
    Failed,      // the settings could not be written
};

// Repairs what an instance that ended without restoring left behind: when the desktop still points at our endpoint
// and no live instance holds the record, the recorded state is put back (switched off without a record).
Recovery recoverStale(const std::string& workingDir, std::string& detail);

// Serialisation of the record's body, for tests.
std::string encode(const Snapshot& snapshot, const Endpoint& endpoint);
bool decode(const std::string& text, Snapshot& snapshot, Endpoint& endpoint);

} // namespace platform::desktop_proxy
