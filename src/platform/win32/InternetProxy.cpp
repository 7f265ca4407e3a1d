/*
 * Switches the current user's proxy settings to an endpoint and back, and repairs them after a
 * process that died in between. The normal path is capture, Record::write, apply, then putBack and
 * Record::release. The record has to be on disk before apply changes anything, or a crash would
 * leave nothing to restore from. recoverStale does the second half at a later start, with decode
 * reading what encode wrote. Functions that change the registry successfully end with announce, so
 * running programs notice.
 */
#include "InternetProxy.h"

#include <sstream>
#include <windows.h>
#include <wininet.h>

namespace platform::internet_proxy {

namespace {

constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
// The order is part of the contract: capture and decode fill snapshots in it, pointsAt reads
// positions 0 and 1 as switch and server, and putBack walks it backwards so that the switch comes
// last.
constexpr const wchar_t* kNames[] = {L"ProxyEnable", L"ProxyServer", L"ProxyOverride"};
// Loopback addresses and plain host names (no dot) go direct.
constexpr const wchar_t* kBypass = L"localhost;127.*;[::1];<local>";
// First line of a record. decode refuses a file that starts differently, so changing this text
// makes records already on disk unreadable.
constexpr const char* kMagic = "kelmora-internet-proxy 1";

std::wstring widen(const std::string& text) {
    if (text.empty())
        return {};
    // The length is passed explicitly, so no terminator is counted. A failed conversion gives 0
    // and ends as an empty string.
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string narrow(const std::wstring& text) {
    if (text.empty())
        return {};
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size, nullptr, nullptr);
    return utf8;
}

std::string failure(const char* what, LSTATUS status) {
    return std::string(what) + ": Windows error " + std::to_string(static_cast<long>(status));
}

// Owns the registry handle for one operation, so early returns close it. open() creates the key
// when it is missing, and a failed open leaves the handle null.
class Key {
public:
    ~Key() {
        if (m_key)
            RegCloseKey(m_key);
    }
    LSTATUS open() {
        return RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &m_key, nullptr);
    }
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

// A value that was absent is restored by deleting it. Finding it gone already counts as success,
// so a restore can be repeated.
LSTATUS writeValue(HKEY key, const Value& value) {
    if (!value.present) {
        const LSTATUS status = RegDeleteValueW(key, value.name.c_str());
        return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
    }
    return RegSetValueExW(key, value.name.c_str(), 0, value.type, value.data.data(),
                          static_cast<DWORD>(value.data.size()));
}

Value text(const wchar_t* name, const std::wstring& content) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(content.c_str());
    // Registry strings are stored with their terminator: three characters become (3 + 1) * 2 = 8
    // bytes.
    return {name, true, REG_SZ, std::vector<unsigned char>(bytes, bytes + (content.size() + 1) * sizeof(wchar_t))};
}

// A REG_SZ or REG_EXPAND_SZ value's text without its terminator.
std::wstring textOf(const Value& value) {
    // A missing value or one of another type gives empty text, which cannot match serverText
    // because that contains at least a colon.
    if (!value.present || (value.type != REG_SZ && value.type != REG_EXPAND_SZ))
        return {};
    // The division drops an odd last byte, and copying byte by byte avoids reading the buffer as
    // misaligned wide characters.
    std::wstring content(value.data.size() / sizeof(wchar_t), L'\0');
    std::copy(value.data.begin(), value.data.begin() + static_cast<std::ptrdiff_t>(content.size() * sizeof(wchar_t)),
              reinterpret_cast<unsigned char*>(content.data()));
    // The registry does not enforce the terminator, so stored strings can end in none, one or
    // several zeros; all compare alike after this.
    while (!content.empty() && content.back() == L'\0')
        content.pop_back();
    return content;
}

bool switchedOn(const Value& value) {
    if (!value.present || (value.type != REG_DWORD && value.type != REG_QWORD))
        return false;
    // Looking for a nonzero byte works for four and eight bytes alike. A value without data counts
    // as off.
    for (unsigned char byte : value.data)
        if (byte != 0)
            return true;
    return false;
}

std::wstring recordPath(const std::string& workingDir) {
    return widen(workingDir) + L"\\system-proxy.saved";
}

std::string hex(const std::vector<unsigned char>& data) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char byte : data) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    // decode splits fields at whitespace, so empty data needs a visible mark, or the field would
    // be missing.
    return out.empty() ? "-" : out;
}

// Accepts what hex() writes: pairs of lowercase digits, or the dash for no data. On failure, data
// may already hold the bytes before the bad pair.
bool unhex(const std::string& text, std::vector<unsigned char>& data) {
    data.clear();
    if (text == "-")
        return true;
    if (text.size() % 2 != 0)
        return false;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const auto digit = [](char c) {
            return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        };
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        // "1f" gives high 1 and low 15, so the byte is 1 * 16 + 15 = 31.
        data.push_back(static_cast<unsigned char>(high * 16 + low));
    }
    return true;
}

} // namespace

Endpoint ownEndpoint() {
    return {"127.0.0.1", 12334};
}

std::wstring serverText(const Endpoint& endpoint) {
    // A colon in the host marks an IPv6 literal, whose own colons would run into the port: host
    // ::1 with port 80 becomes "[::1]:80".
    const std::string host = endpoint.host.find(':') != std::string::npos ? "[" + endpoint.host + "]" : endpoint.host;
    return widen(host + ":" + std::to_string(endpoint.port));
}

bool capture(Snapshot& snapshot, std::string& error) {
    snapshot.values.clear();
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_QUERY_VALUE, &key);
    // A missing key is a valid state with all three values absent, so the snapshot still has the
    // three entries that putBack and pointsAt demand.
    if (status == ERROR_FILE_NOT_FOUND) {
        for (const wchar_t* name : kNames)
            snapshot.values.push_back({name, false, 0, {}});
        return true;
    }
    if (status != ERROR_SUCCESS) {
        error = failure("open Internet Settings", status);
        return false;
    }
    for (const wchar_t* name : kNames) {
        Value value{name, false, 0, {}};
        DWORD size = 0;
        DWORD type = 0;
        // Asks for type and size first, then for the bytes. A value that grew between the two
        // calls ends as a read error, not as a truncated copy.
        status = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
        if (status == ERROR_SUCCESS) {
            value.data.resize(size);
            status = RegQueryValueExW(key, name, nullptr, &type, value.data.data(), &size);
            value.data.resize(size);
            value.present = status == ERROR_SUCCESS;
            value.type = type;
        }
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
            RegCloseKey(key);
            error = failure("read Internet Settings", status);
            return false;
        }
        // A missing value is stored too, marked absent, which keeps the positions fixed.
        snapshot.values.push_back(std::move(value));
    }
    RegCloseKey(key);
    return true;
}

bool pointsAt(const Snapshot& snapshot, const Endpoint& endpoint) {
    return snapshot.values.size() == 3 && switchedOn(snapshot.values[0]) &&
           textOf(snapshot.values[1]) == serverText(endpoint);
}

void announce() {
    // The null handle makes both options apply beyond a single session: the first announces the
    // change, the second makes WinINet read the settings again.
    InternetSetOptionW(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
    InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
}

bool apply(const Endpoint& endpoint, std::string& error) {
    Key key;
    LSTATUS status = key.open();
    const DWORD on = 1;
    Value enable{kNames[0], true, REG_DWORD, {}};
    enable.data.assign(reinterpret_cast<const unsigned char*>(&on), reinterpret_cast<const unsigned char*>(&on) + 4);
    // The server and the bypass list go in before the switch, so the proxy is not enabled with an
    // old server. The first failure skips the remaining writes, but what was written before it
    // stays.
    for (const Value& value : {text(kNames[1], serverText(endpoint)), text(kNames[2], kBypass), enable}) {
        if (status == ERROR_SUCCESS)
            status = writeValue(key.get(), value);
    }
    if (status != ERROR_SUCCESS) {
        error = failure("write Internet Settings", status);
        return false;
    }
    announce();
    return true;
}

bool switchOff(std::string& error) {
    Key key;
    LSTATUS status = key.open();
    const DWORD off = 0;
    if (status == ERROR_SUCCESS)
        status = RegSetValueExW(key.get(), kNames[0], 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof off);
    if (status != ERROR_SUCCESS) {
        error = failure("write Internet Settings", status);
        return false;
    }
    announce();
    return true;
}

bool putBack(const Snapshot& snapshot, const Endpoint& ours, std::string& error) {
    // A snapshot without exactly three values offers nothing complete to restore, so it also ends
    // with the proxy switched off.
    if (snapshot.values.size() != 3 || pointsAt(snapshot, ours))
        return switchOff(error);
    Key key;
    LSTATUS status = key.open();
    // The switch goes back last, so the system never points at a half-restored proxy.
    for (auto it = snapshot.values.rbegin(); it != snapshot.values.rend() && status == ERROR_SUCCESS; ++it)
        status = writeValue(key.get(), *it);
    if (status != ERROR_SUCCESS) {
        error = failure("write Internet Settings", status);
        return false;
    }
    announce();
    return true;
}

// One line per value after the two header lines: a DWORD of 1 is written as "value ProxyEnable 4
// 01000000", a missing one as "absent ProxyOverride".
std::string encode(const Snapshot& snapshot, const Endpoint& endpoint) {
    std::string text = std::string(kMagic) + "\nendpoint " + endpoint.host + " " + std::to_string(endpoint.port) + "\n";
    for (const Value& value : snapshot.values) {
        text += value.present ? "value " + narrow(value.name) + " " + std::to_string(value.type) + " " + hex(value.data)
                              : "absent " + narrow(value.name);
        text += "\n";
    }
    return text;
}

// Strict on purpose of restoring whole snapshots: one bad line rejects the record. The output
// arguments may be partly filled by then, so callers must not use them after false.
bool decode(const std::string& text, Snapshot& snapshot, Endpoint& endpoint) {
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != kMagic)
        return false;
    if (!std::getline(lines, line))
        return false;
    std::istringstream head(line);
    std::string word;
    unsigned port = 0;
    // The port is read into a wider type so that 70000 is refused here and not cut to 4464 by the
    // cast below.
    if (!(head >> word >> endpoint.host >> port) || word != "endpoint" || port == 0 || port > 65535)
        return false;
    endpoint.port = static_cast<std::uint16_t>(port);
    snapshot.values.clear();
    for (const wchar_t* name : kNames) {
        if (!std::getline(lines, line))
            return false;
        std::istringstream fields(line);
        std::string kind;
        std::string stored;
        // The names must appear in the order of kNames, because the snapshot is later read by
        // position.
        if (!(fields >> kind >> stored) || widen(stored) != name)
            return false;
        Value value{name, kind == "value", 0, {}};
        std::string data;
        if (kind == "value") {
            if (!(fields >> value.type >> data) || !unhex(data, value.data))
                return false;
        } else if (kind != "absent") {
            return false;
        }
        snapshot.values.push_back(std::move(value));
    }
    return true;
}

Record::Record(std::string workingDir) : m_path(recordPath(workingDir)) {}

Record::~Record() {
    if (m_file)
        CloseHandle(m_file);
}

// The first call opens the file and later calls rewrite it through the same handle, so the hold on
// it is not interrupted.
bool Record::write(const Snapshot& before, const Endpoint& endpoint, std::string& error) {
    if (!m_file) {
        // Readers may look; nobody else may write or delete while this instance holds it.
        HANDLE file = CreateFileW(m_path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            error = narrow(m_path) + ": " +
                    (GetLastError() == ERROR_SHARING_VIOLATION ? std::string("held by another instance")
                                                               : failure("open", static_cast<LSTATUS>(GetLastError())));
            return false;
        }
        m_file = file;
    }
    const std::string body = encode(before, endpoint);
    DWORD written = 0;
    // Truncating first keeps the tail of a longer old record from surviving behind a shorter one.
    // The flush puts the record on disk before the caller goes on to change the settings.
    const bool ok = SetFilePointer(m_file, 0, nullptr, FILE_BEGIN) == 0 && SetEndOfFile(m_file) &&
                    WriteFile(m_file, body.data(), static_cast<DWORD>(body.size()), &written, nullptr) &&
                    written == body.size() && FlushFileBuffers(m_file);
    if (!ok)
        error = narrow(m_path) + ": " + failure("write", static_cast<LSTATUS>(GetLastError()));
    return ok;
}

// Meant for after the settings are back, since the record is then no longer needed. Without an
// open file it does nothing.
void Record::release() {
    if (!m_file)
        return;
    // Marked for deletion through the open handle, the file disappears as that handle closes, with
    // no unlocked record in between. This is why write() asks for DELETE access.
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (!SetFileInformationByHandle(m_file, FileDispositionInfo, &disposition, sizeof disposition)) {
        // The fallback has to close first: our own handle does not share deletion, so DeleteFileW
        // would fail while it is open.
        CloseHandle(m_file);
        m_file = nullptr;
        DeleteFileW(m_path.c_str());
        return;
    }
    CloseHandle(m_file);
    m_file = nullptr;
}

Recovery recoverStale(const std::string& workingDir, std::string& detail) {
    Snapshot now;
    if (!capture(now, detail))
        return Recovery::Failed;
    const std::wstring path = recordPath(workingDir);
    Endpoint ours = ownEndpoint();
    Snapshot saved;
    bool recorded = false;
    // A live Record holds write access, which this share mode does not tolerate, so opening fails
    // with a sharing violation exactly while another instance has it. Once opened here, the file
    // cannot be taken for writing until done() closes it.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION)
        return Recovery::InUse;
    if (file != INVALID_HANDLE_VALUE) {
        std::string text(64 * 1024, '\0');
        DWORD read = 0;
        // A file that cannot be read or decoded leaves recorded false and keeps the default
        // endpoint, so the repair can still switch the proxy off.
        if (ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &read, nullptr)) {
            text.resize(read);
            // Decoded into a separate endpoint, because a failed decode could leave ours half
            // overwritten.
            Endpoint recordedEndpoint;
            recorded = decode(text, saved, recordedEndpoint);
            if (recorded)
                ours = recordedEndpoint;
        }
    }
    // Returns after the file was opened go through here, with the repair already finished, so the
    // record is not deleted before its values are back.
    const auto done = [&](Recovery result) {
        if (file != INVALID_HANDLE_VALUE) {
            // A record whose values could not be written back stays for the next start.
            if (result != Recovery::Failed) {
                FILE_DISPOSITION_INFO disposition{TRUE};
                SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
            }
            CloseHandle(file);
        }
        return result;
    };
    if (!pointsAt(now, ours))
        return done(Recovery::Nothing); // the user has changed it since; the record is of no use any more
    std::string error;
    const std::string where = ours.host + ":" + std::to_string(ours.port);
    if (recorded) {
        // putBack also handles a record that itself points at our endpoint: it switches the proxy
        // off in that case.
        const bool ok = putBack(saved, ours, error);
        detail = ok ? "The system proxy left on " + where +
                          " by an instance that did not end in order was put back "
                          "as it was"
                    : error;
        return done(ok ? Recovery::Restored : Recovery::Failed);
    }
    // Reached when the settings point at the endpoint but no usable record exists; the earlier
    // values are unknown, so off is all that can be done.
    const bool ok = switchOff(error);
    detail =
        ok ? "The system proxy left on " + where + " with no record of what was there before was switched off" : error;
    return done(ok ? Recovery::SwitchedOff : Recovery::Failed);
}

} // namespace platform::internet_proxy
