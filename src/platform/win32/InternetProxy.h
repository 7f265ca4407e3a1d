#pragma once

// The current user's Internet Settings proxy on Windows, shared by the engine (which points it at its inbound while
// it runs) and the program (which repairs what a killed engine left behind): the values ProxyEnable, ProxyServer
// and ProxyOverride of HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings.
//
// Before the first change the previous values (type and bytes, or absence) are recorded in a file of the working
// folder, which stays open without sharing for writes while the change stands. A start that finds the settings
// still pointing at our endpoint with that file free knows the instance that changed them is gone, and puts the
// recorded values back.

#include <cstdint>
#include <string>
#include <vector>

namespace platform::internet_proxy {

struct Endpoint {
    std::string host;
    std::uint16_t port = 0;
    friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// The endpoint of the program's own mixed inbound.
Endpoint ownEndpoint();

// One registry value as it was.
struct Value {
    std::wstring name;
    bool present = false;
    unsigned long type = 0;
    std::vector<unsigned char> data;
    friend bool operator==(const Value&, const Value&) = default;
};

struct Snapshot {
    std::vector<Value> values; // ProxyEnable, ProxyServer, ProxyOverride, in that order
};

// The three values now. False with `error` set when the key cannot be read.
bool capture(Snapshot& snapshot, std::string& error);
// True when the proxy is switched on and its server is exactly `endpoint` (as apply() writes it).
bool pointsAt(const Snapshot& snapshot, const Endpoint& endpoint);
// The server as apply() writes it: "host:port", an IPv6 literal in brackets.
std::wstring serverText(const Endpoint& endpoint);

// Points the settings at the endpoint (loopback and plain host names go direct).
bool apply(const Endpoint& endpoint, std::string& error);
// Writes the snapshot's values back, the switch last. A snapshot that points at `ours` is switched off instead,
// so a restore never brings back our own endpoint.
bool putBack(const Snapshot& snapshot, const Endpoint& ours, std::string& error);
// ProxyEnable = 0; the other values stay.
bool switchOff(std::string& error);
// Tells programs that read the settings through WinINet that they changed.
void announce();

class Record {
public:
    explicit Record(std::string workingDir);
    ~Record();
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    // Writes the snapshot and the endpoint it is changed to, and keeps the file open until release().
    bool write(const Snapshot& before, const Endpoint& endpoint, std::string& error);
    // Removes the record and closes it.
    void release();

private:
    std::wstring m_path;
    void* m_file = nullptr;
};

enum class Recovery { Nothing, Restored, SwitchedOff, InUse, Failed };

// Repairs what an instance that ended without restoring left behind: when the settings still point at our
// endpoint and no live instance holds the record, the recorded values are put back (switched off without one).
Recovery recoverStale(const std::string& workingDir, std::string& detail);

// Serialisation of the record's body, for tests.
std::string encode(const Snapshot& snapshot, const Endpoint& endpoint);
bool decode(const std::string& text, Snapshot& snapshot, Endpoint& endpoint);

} // namespace platform::internet_proxy
