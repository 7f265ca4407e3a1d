/*
 * Reads, changes and restores the desktop's proxy settings, for GNOME through GSettings and for
 * KDE Plasma through its kioslaverc file. capture fills a Snapshot; pointsAt and anyEnabled judge
 * that snapshot alone, while apply, putBack and switchOff use its gnome and kde flags to choose
 * which desktops to write. Record stores the earlier snapshot in a file and holds a lock on it
 * while its descriptor is open, so a later start can tell a running instance from one that ended
 * without cleaning up. The record must be written before apply, and released only once the old
 * values are back, or recoverStale has nothing to restore from.
 */
#include "DesktopProxy.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gio/gio.h>
#include <sstream>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::desktop_proxy {

namespace {

// ---- GNOME ----------------------------------------------------------------------------------------------------

constexpr const char* kGnomeSchema = "org.gnome.system.proxy";
// Every value the switch touches, the mode first: it is written back last, so the desktop never points at a
// half-restored proxy.
constexpr std::pair<const char*, const char*> kGnomeKeys[] = {
    {"org.gnome.system.proxy", "mode"},       {"org.gnome.system.proxy.http", "host"},
    {"org.gnome.system.proxy.http", "port"},  {"org.gnome.system.proxy.https", "host"},
    {"org.gnome.system.proxy.https", "port"}, {"org.gnome.system.proxy.socks", "host"},
    {"org.gnome.system.proxy.socks", "port"},
};

// The settings of a schema, or nullptr when it is not installed: GSettings aborts the process when asked for a
// schema it does not know.
GSettings* openSchema(const char* id, const char* key) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr)
        return nullptr;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, id, TRUE);
    if (schema == nullptr)
        return nullptr;
    // The key is checked as well as the schema, since GSettings also aborts on a key the schema
    // does not have.
    GSettings* settings =
        g_settings_schema_has_key(schema, key) ? g_settings_new_full(schema, nullptr, nullptr) : nullptr;
    g_settings_schema_unref(schema);
    return settings;
}

// Joins schema and key with one space. Neither contains a space, so putBackGnome and decode can
// split the name again.
std::string gnomeName(const char* schema, const char* key) {
    return std::string(schema) + ' ' + key;
}

const std::string* valueOf(const Snapshot& snapshot, const std::string& name) {
    for (const auto& [key, value] : snapshot.gnomeValues)
        if (key == name)
            return &value;
    return nullptr;
}

// Gives the GVariant text form, in which a string carries its quotes: manual becomes 'manual'.
// Snapshots hold values in this form, so a plain string has to pass through here before it is
// compared with one or written.
std::string quoted(std::string_view text) {
    GVariant* variant = g_variant_ref_sink(g_variant_new_string(std::string(text).c_str()));
    gchar* printed = g_variant_print(variant, FALSE);
    std::string result(printed);
    g_free(printed);
    g_variant_unref(variant);
    return result;
}

// Judges by the mode and the HTTP host and port alone. The port is a number and prints without
// quotes, so it is compared with plain digits.
bool gnomePointsAt(const Snapshot& snapshot, const Endpoint& endpoint) {
    const std::string* mode = valueOf(snapshot, gnomeName(kGnomeSchema, "mode"));
    const std::string* host = valueOf(snapshot, gnomeName("org.gnome.system.proxy.http", "host"));
    const std::string* port = valueOf(snapshot, gnomeName("org.gnome.system.proxy.http", "port"));
    return mode && host && port && *mode == quoted("manual") && *host == quoted(endpoint.host) &&
           *port == std::to_string(endpoint.port);
}

bool gnomeEnabled(const Snapshot& snapshot) {
    const std::string* mode = valueOf(snapshot, gnomeName(kGnomeSchema, "mode"));
    return mode && *mode == quoted("manual");
}

// All or nothing: if one schema or key is not there, the values read so far are dropped and the
// gnome flag stays false, so apply, putBack and switchOff leave GNOME alone.
void captureGnome(Snapshot& snapshot) {
    for (const auto& [schema, key] : kGnomeKeys) {
        GSettings* settings = openSchema(schema, key);
        if (settings == nullptr) {
            snapshot.gnomeValues.clear();
            return;
        }
        GVariant* value = g_settings_get_value(settings, key);
        gchar* printed = g_variant_print(value, FALSE);
        // Values are stored in the order of kGnomeKeys, mode first; putBackGnome walks them
        // backwards to write the mode last.
        snapshot.gnomeValues.emplace_back(gnomeName(schema, key), printed);
        g_free(printed);
        g_variant_unref(value);
        g_object_unref(settings);
    }
    snapshot.gnome = true;
}

// Writes one value given in GVariant text; the value's type is the key's own.
bool writeGnome(const char* schema, const char* key, const std::string& text, std::string& error) {
    GSettings* settings = openSchema(schema, key);
    if (settings == nullptr) {
        error = std::string("GNOME has no proxy setting ") + schema + " " + key;
        return false;
    }
    GSettingsSchema* described = nullptr;
    // Reading this property hands over a reference of our own, which is why described is released
    // below.
    g_object_get(settings, "settings-schema", &described, nullptr);
    GSettingsSchemaKey* keyInfo = g_settings_schema_get_key(described, key);
    const GVariantType* type = g_settings_schema_key_get_value_type(keyInfo);
    // Parsing against the key's own type makes "8080" the integer type the port key expects. Text
    // that does not fit the type gives nullptr, which the next line turns into a failure before
    // anything is written.
    GVariant* value = g_variant_parse(type, text.c_str(), nullptr, nullptr, nullptr);
    bool ok = value != nullptr && g_settings_is_writable(settings, key) && g_settings_set_value(settings, key, value);
    g_settings_schema_key_unref(keyInfo);
    g_settings_schema_unref(described);
    g_object_unref(settings);
    if (!ok)
        error = std::string("the GNOME proxy setting ") + schema + " " + key + " is not writable";
    return ok;
}

bool applyGnome(const Endpoint& endpoint, std::string& error) {
    const std::string host = quoted(endpoint.host);
    const std::string port = std::to_string(endpoint.port);
    bool ok = true;
    // The mode goes last, so no program sees the proxy switched on before it points at the endpoint.
    for (auto it = std::rbegin(kGnomeKeys); ok && it != std::rend(kGnomeKeys); ++it) {
        const std::string_view key = it->second;
        // The loop ends at the first failed write. As the mode comes last, it is not set to manual
        // when a host or port could not be written.
        ok = writeGnome(it->first, it->second, key == "mode" ? quoted("manual") : key == "host" ? host : port, error);
    }
    // GSettings writes are queued. This waits until they have reached the settings store, so they
    // are not lost if the process ends soon after.
    g_settings_sync();
    return ok;
}

bool switchOffGnome(std::string& error) {
    // Only the mode changes; the hosts and ports stay as they are.
    const bool ok = writeGnome(kGnomeSchema, "mode", quoted("none"), error);
    g_settings_sync();
    return ok;
}

bool putBackGnome(const Snapshot& snapshot, std::string& error) {
    bool ok = true;
    for (auto it = snapshot.gnomeValues.rbegin(); it != snapshot.gnomeValues.rend(); ++it) {
        const std::size_t space = it->first.find(' ');
        if (space == std::string::npos)
            continue;
        const std::string schema = it->first.substr(0, space);
        const std::string key = it->first.substr(space + 1);
        if (std::none_of(std::begin(kGnomeKeys), std::end(kGnomeKeys),
                         [&](const auto& known) { return schema == known.first && key == known.second; }))
            continue; // only the values this code changes are ever written back
        // The call stands before "&& ok" so that the remaining values are still written after one
        // has failed. The error text is then that of the last failure.
        ok = writeGnome(schema.c_str(), key.c_str(), it->second, error) && ok;
    }
    g_settings_sync();
    return ok;
}

// ---- KDE Plasma ----------------------------------------------------------------------------------------------

constexpr std::string_view kKdeGroup = "[Proxy Settings]";
constexpr const char* kKdeKeys[] = {"ProxyType", "httpProxy", "httpsProxy", "socksProxy"};

// Asks the session's environment, because the settings file can exist, or be absent, whatever
// desktop is running. XDG_CURRENT_DESKTOP is a list separated by colons, compared here without
// regard to case.
bool kdeInUse() {
    if (const char* full = std::getenv("KDE_FULL_SESSION"); full && std::string_view(full) == "true")
        return true;
    const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
    if (desktops == nullptr)
        return false;
    std::stringstream list(desktops);
    for (std::string name; std::getline(list, name, ':');)
        if (g_ascii_strcasecmp(name.c_str(), "KDE") == 0)
            return true;
    return false;
}

std::string kdeConfigPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/')
        return std::string(config) + "/kioslaverc";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config/kioslaverc";
}

std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr))
        return lines;
    // The text is copied with its length before the buffer is freed. A file that ends in a newline
    // gives no extra empty line, which suits writeKde, as it ends every line with a newline
    // itself.
    std::stringstream stream(std::string(contents, length));
    g_free(contents);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// The key of a `key=value` line, or "" for any other line.
std::string keyOf(const std::string& line) {
    const auto equals = line.find('=');
    return equals == std::string::npos ? std::string() : trimmed(std::string_view(line).substr(0, equals));
}

bool isGroup(const std::string& line) {
    const std::string text = trimmed(line);
    return !text.empty() && text.front() == '[';
}

void captureKde(Snapshot& snapshot) {
    const std::vector<std::string> lines = readLines(kdeConfigPath());
    bool inGroup = false;
    // Every key starts as absent, so one the file does not set is remembered as such and writeKde
    // removes it again on restore.
    for (const char* key : kKdeKeys)
        snapshot.kdeValues.emplace_back(key, std::nullopt);
    for (const std::string& line : lines) {
        if (isGroup(line)) {
            inGroup = trimmed(line) == kKdeGroup;
            continue;
        }
        if (!inGroup)
            continue;
        // The value is kept exactly as it stands after the equals sign, blanks included, so that
        // restoring writes the same text. If a key is repeated, the last line wins.
        const std::string key = keyOf(line);
        for (auto& [name, value] : snapshot.kdeValues)
            if (name == key)
                value = line.substr(line.find('=') + 1);
    }
    // Set even when the file does not exist; the snapshot then says that all the keys were absent.
    snapshot.kde = true;
}

// Tells three cases apart: nullptr when the snapshot does not hold the key, an empty optional when
// the file did not set it, and otherwise its value. Callers have to check both levels before they
// read the text.
const std::optional<std::string>* kdeValue(const Snapshot& snapshot, std::string_view name) {
    for (const auto& [key, value] : snapshot.kdeValues)
        if (key == name)
            return &value;
    return nullptr;
}

// "http://host port", "http://host:port" or "host:port", as KDE's settings hold an address.
std::optional<Endpoint> kdeAddress(std::string text) {
    if (const auto scheme = text.find("://"); scheme != std::string::npos)
        text.erase(0, scheme + 3);
    auto split = text.rfind(' ');
    if (split == std::string::npos)
        split = text.rfind(':');
    if (split == std::string::npos)
        return std::nullopt;
    const std::string port = trimmed(std::string_view(text).substr(split + 1));
    // std::stoi throws on empty text and on numbers beyond an int. Requiring one to five digits
    // rules out both.
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit))
        return std::nullopt;
    std::string host = trimmed(std::string_view(text).substr(0, split));
    while (!host.empty() && host.back() == '/')
        host.pop_back();
    return Endpoint{host, static_cast<std::uint16_t>(std::stoi(port))};
}

bool kdePointsAt(const Snapshot& snapshot, const Endpoint& endpoint) {
    const auto* type = kdeValue(snapshot, "ProxyType");
    const auto* http = kdeValue(snapshot, "httpProxy");
    if (!type || !*type || trimmed(**type) != "1" || !http || !*http)
        return false;
    const std::optional<Endpoint> address = kdeAddress(**http);
    return address && *address == endpoint;
}

bool kdeEnabled(const Snapshot& snapshot) {
    const auto* type = kdeValue(snapshot, "ProxyType");
    return type && *type && trimmed(**type) == "1";
}

// Tells KIO and the programs that read Plasma's proxy settings to read them again, as Plasma's own settings do.
void notifyKde() {
    // Without a session bus address GIO would try to start a bus of its own; there is then nobody to tell.
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
        return;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr)
        return;
    g_dbus_connection_emit_signal(bus, nullptr, "/KIO/Scheduler", "org.kde.KIO.Scheduler", "reparseSlaveConfiguration",
                                  g_variant_new("(s)", ""), nullptr);
    // Emitting only queues the signal. The flush sends it before this returns, so it also goes out
    // when the process is about to end.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
}

bool writeWholeFile(const std::string& path, const std::string& text, mode_t mode, std::string& error) {
    // The text goes to a temporary file in the same folder, which is then renamed over the real
    // one. A reader sees either the old file or the new one, and a failed write leaves the old one
    // in place.
    const std::string temporary = path + ".kelmora-tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    bool ok = fd >= 0;
    std::size_t written = 0;
    while (ok && written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        // A write may take only part of the text, so the loop goes on from what was written. A
        // result of 0 counts as a failure, as the loop might otherwise not end.
        ok = n > 0;
        if (ok)
            written += static_cast<std::size_t>(n);
    }
    // Some write errors show up only on close, so its result counts too. It stands first in the
    // condition so that the descriptor is closed even after a failure.
    if (fd >= 0)
        ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        error = path + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
    }
    return ok;
}

// Sets (or, for nullopt, removes) keys of [Proxy Settings], keeping every other line of the file as it was.
bool writeKde(const std::vector<std::pair<std::string, std::optional<std::string>>>& values, std::string& error) {
    const std::string path = kdeConfigPath();
    std::vector<std::string> lines = readLines(path);
    std::vector<std::string> out;
    // Runs parallel to values and marks the keys already dealt with, so that flushMissing does not
    // add them again.
    std::vector<bool> written(values.size(), false);
    bool inGroup = false;
    bool sawGroup = false;
    const auto flushMissing = [&] {
        for (std::size_t i = 0; i < values.size(); ++i)
            if (!written[i] && values[i].second) {
                out.push_back(values[i].first + "=" + *values[i].second);
                written[i] = true;
            }
    };
    for (const std::string& line : lines) {
        if (isGroup(line)) {
            // Keys the group did not contain are added before the next header goes out; after it
            // they would belong to another group.
            if (inGroup)
                flushMissing();
            inGroup = trimmed(line) == kKdeGroup;
            sawGroup = sawGroup || inGroup;
            out.push_back(line);
            continue;
        }
        if (inGroup) {
            const std::string key = keyOf(line);
            const auto match =
                std::find_if(values.begin(), values.end(), [&](const auto& v) { return v.first == key; });
            if (match != values.end()) {
                const std::size_t index = static_cast<std::size_t>(match - values.begin());
                // The first line of a key is replaced where it stands and later duplicates are
                // dropped. With ProxyType set to 0, "ProxyType=1" becomes "ProxyType=0" and its
                // neighbours stay. A key without a value loses its line.
                if (match->second && !written[index])
                    out.push_back(key + "=" + *match->second);
                written[index] = true;
                continue;
            }
        }
        out.push_back(line);
    }
    if (inGroup)
        flushMissing();
    // The group is created only if there is a value to put in it; a call that merely removes keys
    // adds no empty group.
    if (!sawGroup && std::any_of(values.begin(), values.end(), [](const auto& v) { return v.second.has_value(); })) {
        if (!out.empty() && !trimmed(out.back()).empty())
            out.emplace_back();
        out.emplace_back(kKdeGroup);
        flushMissing();
    }
    std::string text;
    for (const std::string& line : out)
        text += line + "\n";
    struct stat info {};
    // The rename puts a new file in place of the old one, so the old permission bits are carried
    // over. A file that did not exist is created for its owner only.
    const mode_t mode = ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0600;
    if (!writeWholeFile(path, text, mode, error))
        return false;
    notifyKde();
    return true;
}

bool applyKde(const Endpoint& endpoint, std::string& error) {
    // Host and port are separated by a space, the first of the forms kdeAddress reads back. Unlike
    // in GNOME, the order of the keys below does not matter, as the file is replaced in one step.
    const std::string address = endpoint.host + " " + std::to_string(endpoint.port);
    return writeKde({{"httpProxy", "http://" + address},
                     {"httpsProxy", "http://" + address},
                     {"socksProxy", "socks://" + address},
                     {"ProxyType", "1"}},
                    error);
}

} // namespace

Endpoint ownEndpoint() {
    return {"127.0.0.1", 12334};
}

// GNOME's values are taken wherever its schemas are installed, whichever desktop is running; KDE's
// only in a KDE session.
Snapshot capture() {
    Snapshot snapshot;
    captureGnome(snapshot);
    if (kdeInUse())
        captureKde(snapshot);
    return snapshot;
}

// One desktop pointing at the endpoint is enough.
bool pointsAt(const Snapshot& snapshot, const Endpoint& endpoint) {
    return (snapshot.gnome && gnomePointsAt(snapshot, endpoint)) || (snapshot.kde && kdePointsAt(snapshot, endpoint));
}

bool anyEnabled(const Snapshot& snapshot) {
    return (snapshot.gnome && gnomeEnabled(snapshot)) || (snapshot.kde && kdeEnabled(snapshot));
}

bool apply(const Snapshot& desktops, const Endpoint& endpoint, std::string& error) {
    bool ok = true;
    if (desktops.gnome)
        ok = applyGnome(endpoint, error);
    // The call comes before "&& ok", so KDE is still set when GNOME has failed.
    if (desktops.kde)
        ok = applyKde(endpoint, error) && ok;
    return ok;
}

// A snapshot that already points at our own endpoint was taken while our proxy was set. Writing it
// back would leave the desktop on a proxy that is going away, so that desktop is switched off
// instead. The two desktops are judged separately.
bool putBack(const Snapshot& snapshot, const Endpoint& ours, std::string& error) {
    bool ok = true;
    if (snapshot.gnome)
        ok = gnomePointsAt(snapshot, ours) ? switchOffGnome(error) : putBackGnome(snapshot, error);
    if (snapshot.kde)
        ok = (kdePointsAt(snapshot, ours) ? writeKde({{"ProxyType", "0"}}, error)
                                          : writeKde(snapshot.kdeValues, error)) &&
             ok;
    return ok;
}

bool switchOff(const Snapshot& desktops, std::string& error) {
    bool ok = true;
    if (desktops.gnome)
        ok = switchOffGnome(error);
    if (desktops.kde)
        ok = writeKde({{"ProxyType", "0"}}, error) && ok;
    return ok;
}

// ---- the record ----------------------------------------------------------------------------------------------

namespace {

constexpr std::string_view kRecordHeader = "kelmora-system-proxy 1";

std::string recordPath(const std::string& workingDir) {
    return workingDir + "/system-proxy.saved";
}

bool readAll(int fd, std::string& text) {
    text.clear();
    if (::lseek(fd, 0, SEEK_SET) < 0)
        return false;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        text.append(chunk, static_cast<std::size_t>(n));
        // The shift binds tighter than the comparison, so the limit is 1,048,576 bytes. A larger
        // file is refused as a record.
        if (text.size() > 1 << 20)
            return false;
    }
}

} // namespace

std::string encode(const Snapshot& snapshot, const Endpoint& endpoint) {
    std::string text = std::string(kRecordHeader) + "\n";
    text += "endpoint " + endpoint.host + " " + std::to_string(endpoint.port) + "\n";
    if (snapshot.gnome)
        for (const auto& [key, value] : snapshot.gnomeValues)
            text += "gnome " + key + " " + value + "\n";
    if (snapshot.kde)
        for (const auto& [key, value] : snapshot.kdeValues)
            text += value ? "kde " + key + " " + *value + "\n" : "kde-absent " + key + "\n";
    return text;
}

// Reads back what encode writes. When it returns false, snapshot and endpoint may be partly filled
// and must not be used.
bool decode(const std::string& text, Snapshot& snapshot, Endpoint& endpoint) {
    snapshot = {};
    std::stringstream stream(text);
    std::string line;
    if (!std::getline(stream, line) || line != kRecordHeader)
        return false;
    bool haveEndpoint = false;
    while (std::getline(stream, line)) {
        const auto space = line.find(' ');
        const std::string kind = line.substr(0, space);
        const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (kind == "endpoint") {
            const auto split = rest.rfind(' ');
            if (split == std::string::npos)
                return false;
            const std::string port = rest.substr(split + 1);
            if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit))
                return false;
            endpoint = {rest.substr(0, split), static_cast<std::uint16_t>(std::stoi(port))};
            haveEndpoint = true;
        } else if (kind == "gnome") {
            // "schema key value": the value is everything after the second space
            const auto first = rest.find(' ');
            // For "org.gnome.system.proxy mode 'none'" the spaces are at 22 and 27. The first 27
            // characters are the name as gnomeName builds it, and the rest is the value, which may
            // contain spaces itself.
            const auto second = first == std::string::npos ? first : rest.find(' ', first + 1);
            if (second == std::string::npos)
                return false;
            snapshot.gnome = true;
            snapshot.gnomeValues.emplace_back(rest.substr(0, second), rest.substr(second + 1));
        } else if (kind == "kde") {
            const auto split = rest.find(' ');
            snapshot.kde = true;
            // A key without text after it is kept as an empty value, which is not the same as the
            // absent key of a "kde-absent" line: restoring writes the one and removes the other.
            snapshot.kdeValues.emplace_back(rest.substr(0, split),
                                            split == std::string::npos ? std::string() : rest.substr(split + 1));
        } else if (kind == "kde-absent") {
            snapshot.kde = true;
            snapshot.kdeValues.emplace_back(rest, std::nullopt);
        } else if (!kind.empty()) {
            return false;
        }
    }
    return haveEndpoint;
}

Record::Record(std::string workingDir) : m_path(recordPath(workingDir)) {}

// Closing drops the lock but leaves the file. If release was not called, the record is still there
// for recoverStale at the next start.
Record::~Record() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool Record::write(const Snapshot& before, const Endpoint& endpoint, std::string& error) {
    if (m_fd < 0) {
        // Opened without truncating, because the file may belong to a running instance. It is
        // emptied only after the lock has been taken.
        m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd < 0) {
            error = m_path + ": " + std::strerror(errno);
            return false;
        }
        // The lock lasts as long as the descriptor stays open, which is why m_fd is kept between
        // calls. LOCK_NB makes a held lock fail at once instead of waiting.
        if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            error = m_path + ": held by another instance";
            ::close(m_fd);
            // Lets a later write try again, and keeps the destructor from closing the same
            // descriptor twice.
            m_fd = -1;
            return false;
        }
    }
    const std::string text = encode(before, endpoint);
    // Later calls reuse the open file, so the old text is cut off and the position goes back to
    // the start; a shorter record would otherwise keep the tail of a longer one.
    bool ok = ::ftruncate(m_fd, 0) == 0 && ::lseek(m_fd, 0, SEEK_SET) == 0;
    std::size_t written = 0;
    while (ok && written < text.size()) {
        const ssize_t n = ::write(m_fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            written += static_cast<std::size_t>(n);
    }
    // Success is reported only once the record is on disk, so a caller that waits for it can
    // change the settings knowing the old values are stored.
    ok = ok && ::fsync(m_fd) == 0;
    if (!ok)
        error = m_path + ": " + std::strerror(errno);
    return ok;
}

void Record::release() {
    // Does nothing when no record is held. Otherwise the file is removed while the lock is still
    // held; after the close another instance could own it, and its record would be deleted.
    if (m_fd < 0)
        return;
    ::unlink(m_path.c_str());
    ::close(m_fd);
    m_fd = -1;
}

Recovery recoverStale(const std::string& workingDir, std::string& detail) {
    const Snapshot now = capture();
    if (now.empty())
        return Recovery::Nothing;
    const std::string path = recordPath(workingDir);
    Snapshot saved;
    // Used unless a readable record names another endpoint, since the proxy may have been left on
    // by an instance whose record is gone.
    Endpoint ours = ownEndpoint();
    bool recorded = false;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        // A held lock means the instance that wrote the record is still running, so its proxy
        // setting and its record are left alone.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return Recovery::InUse;
        }
        std::string text;
        Endpoint recordedEndpoint;
        // A record that cannot be read or decoded counts as none, and the code below can then only
        // switch the proxy off.
        recorded = readAll(fd, text) && decode(text, saved, recordedEndpoint);
        if (recorded)
            ours = recordedEndpoint;
    }
    // Every return from here on goes through this, so that the descriptor is closed and the lock
    // released.
    const auto done = [&](Recovery result) {
        if (fd >= 0) {
            // A record whose values could not be written back stays for the next start.
            if (result != Recovery::Failed)
                ::unlink(path.c_str());
            ::close(fd);
        }
        return result;
    };
    if (!pointsAt(now, ours))
        return done(Recovery::Nothing); // the user has changed it since; the record is of no use any more
    std::string error;
    if (recorded) {
        // A desktop that was not recorded (it appeared since) but points at us is switched off too.
        Snapshot rest = now;
        // Only the flags are changed, because they are all that switchOff reads; the values copied
        // along from now play no part.
        rest.gnome = now.gnome && !saved.gnome;
        rest.kde = now.kde && !saved.kde;
        const bool ok = putBack(saved, ours, error) && (rest.empty() || switchOff(rest, error));
        detail = ok ? "The system proxy left on " + ours.host + ":" + std::to_string(ours.port) +
                          " by an instance that did not end in order was put back as it was"
                    : error;
        return done(ok ? Recovery::Restored : Recovery::Failed);
    }
    // The earlier values are unknown here, so the captured desktops are switched off rather than
    // restored.
    const bool ok = switchOff(now, error);
    detail = ok ? "The system proxy left on " + ours.host + ":" + std::to_string(ours.port) +
                      " with no record of what was there before was switched off"
                : error;
    return done(ok ? Recovery::SwitchedOff : Recovery::Failed);
}

} // namespace platform::desktop_proxy
