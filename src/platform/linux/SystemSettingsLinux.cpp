#include "AutoStartEntry.h"
#include "Platform.h"
#include "SystemError.h"
#include "SystemSettings.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr const char* proxySchema = "org.gnome.system.proxy";
constexpr const char* proxyModeKey = "mode";

// The GNOME proxy settings, or nullptr when the schema is not installed (no GNOME desktop):
// GSettings aborts the process when asked for a schema it does not know.
GSettings* openProxySettings() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr)
        return nullptr;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, proxySchema, TRUE);
    if (schema == nullptr)
        return nullptr;
    GSettings* settings =
        g_settings_schema_has_key(schema, proxyModeKey) ? g_settings_new_full(schema, nullptr, nullptr) : nullptr;
    g_settings_schema_unref(schema);
    return settings;
}

[[noreturn]] void throwErrno(int error) {
    throw SystemError(std::strerror(error), error);
}

void writeWholeFile(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throwErrno(errno);
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            throwErrno(error);
        }
        written += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throwErrno(error);
    }
}

} // namespace

bool isSystemProxyEnabled() {
    GSettings* settings = openProxySettings();
    if (settings == nullptr)
        return false;
    gchar* mode = g_settings_get_string(settings, proxyModeKey);
    const bool enabled = g_strcmp0(mode, "manual") == 0;
    g_free(mode);
    g_object_unref(settings);
    return enabled;
}

void disableSystemProxy() {
    GSettings* settings = openProxySettings();
    if (settings == nullptr)
        return; // no desktop proxy settings: nothing is switched on
    const bool written =
        g_settings_is_writable(settings, proxyModeKey) && g_settings_set_string(settings, proxyModeKey, "none");
    g_settings_sync();
    g_object_unref(settings);
    if (!written)
        throw SystemError("The system proxy setting is not writable", EACCES);
}

void setAutoStart(bool enable) {
    const std::string path = detail::autoStartEntryPath();
    if (!enable) {
        if (::unlink(path.c_str()) != 0)
            throwErrno(errno);
        return;
    }
    const std::string program = executablePath();
    if (program.empty())
        throwErrno(ENOENT);
    const std::string entry = detail::autoStartEntry(program);
    if (!createPrivateDirectory(std::filesystem::path(path).parent_path().string()))
        throwErrno(errno != 0 ? errno : EACCES);
    writeWholeFile(path, entry);
}

bool isAutoStartEnabled() {
    struct stat info {};
    return ::lstat(detail::autoStartEntryPath().c_str(), &info) == 0;
}

} // namespace platform
