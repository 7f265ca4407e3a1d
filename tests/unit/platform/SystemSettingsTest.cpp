// Built with QT_NO_KEYWORDS: Qt's "signals" macro would clash with GLib's headers.
#include "Platform.h"
#include "linux/AutoStartEntry.h"
#include "utils/Errors.h"
#include "utils/SystemUtil.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The Exec line of a desktop entry as a desktop reads it: unescaped as a key-file string, then
// split into arguments by shell quoting rules.
std::vector<std::string> execArguments(const std::string& file) {
    // Stays empty when the file cannot be loaded, has no Exec key or cannot be split, so such a
    // failure shows up in the callers' comparisons as a missing program.
    std::vector<std::string> arguments;
    GKeyFile* keys = g_key_file_new();
    if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
        // GLib undoes the key-file escapes here (a doubled backslash becomes one) and returns a
        // new string that this function must free. Shell quoting is a second layer and is undone
        // by the call below.
        gchar* exec = g_key_file_get_string(keys, "Desktop Entry", "Exec", nullptr);
        gchar** argv = nullptr;
        if (exec != nullptr && g_shell_parse_argv(exec, nullptr, &argv, nullptr)) {
            // GLib ends the argument array with a null pointer, which stops the loop. Each
            // argument is copied before the array is freed.
            for (gchar** argument = argv; *argument != nullptr; ++argument)
                arguments.emplace_back(*argument);
            g_strfreev(argv);
        }
        // A missing key leaves exec null, which g_free accepts, so one call serves both cases.
        g_free(exec);
    }
    g_key_file_free(keys);
    return arguments;
}

} // namespace

// The system proxy tests run on GSettings' in-memory backend with the installed GNOME proxy schema,
// so they never touch the desktop's real settings.
class SystemProxyTest : public testing::Test {
protected:
    // Runs before the first test of the suite, because GLib picks its default backend once, when
    // it is first needed, and keeps it for the life of the process.
    static void SetUpTestSuite() { ::setenv("GSETTINGS_BACKEND", "memory", 1); }

    void SetUp() override {
        GSettingsSchemaSource* source = g_settings_schema_source_get_default();
        // The schema is looked up before g_settings_new, which ends the process when the schema is
        // missing. The source itself is null when no schemas are installed, and TRUE extends the
        // search to parent sources.
        GSettingsSchema* schema =
            source ? g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE) : nullptr;
        if (schema == nullptr)
            GTEST_SKIP() << "the GNOME proxy schema is not installed";
        g_settings_schema_unref(schema);
        m_settings = g_settings_new("org.gnome.system.proxy");
        GObject* backend = nullptr;
        // Reading the property hands over a reference of its own, hence the unref below, after the
        // type name has been copied.
        g_object_get(m_settings, "backend", &backend, nullptr);
        const std::string backendType = backend != nullptr ? G_OBJECT_TYPE_NAME(backend) : "";
        if (backend != nullptr)
            g_object_unref(backend);
        // The variable is a request that GLib may not fulfil, so the backend actually in use is
        // checked. A skip in SetUp keeps the test body from running, and nothing is written to
        // another backend.
        if (backendType != "GMemorySettingsBackend")
            GTEST_SKIP() << "GSettings ignored the in-memory backend (" << backendType << "); the desktop's own "
                         << "settings are left alone";
    }
    // GoogleTest calls this after a skipped SetUp as well, so the settings object may still be
    // null.
    void TearDown() override {
        if (m_settings != nullptr)
            g_object_unref(m_settings);
    }

    // The settings object here and the code under test use the same in-memory backend of this
    // process, so a value set here is what SystemUtil reads.
    void setString(const char* key, const char* value) { ASSERT_TRUE(g_settings_set_string(m_settings, key, value)); }
    std::string string(const char* key) {
        gchar* value = g_settings_get_string(m_settings, key);
        std::string text(value);
        g_free(value);
        return text;
    }

    GSettings* m_settings = nullptr;
};

TEST_F(SystemProxyTest, OnlyAManualProxyIsOn) {
    // Mode "auto", in which a script picks the proxy, counts as off just like "none".
    for (const auto& [mode, on] : {std::pair{"manual", true}, std::pair{"auto", false}, std::pair{"none", false}}) {
        setString("mode", mode);
        EXPECT_EQ(SystemUtil::isProxyEnabled(), on) << mode;
    }
}

TEST_F(SystemProxyTest, DisablingLeavesEveryOtherSettingAlone) {
    setString("mode", "manual");
    setString("autoconfig-url", "http://wpad.example/proxy.pac");

    SystemUtil::disableProxy();

    EXPECT_FALSE(SystemUtil::isProxyEnabled());
    EXPECT_EQ(string("mode"), "none");
    EXPECT_EQ(string("autoconfig-url"), "http://wpad.example/proxy.pac");
}

// Without the GNOME schema, GSettings would abort the process when asked for it. The check runs in a
// fresh process of its own, since GSettings reads the schema folders once per process.
TEST(SystemProxyWithoutDesktop, CountsAsOffAndNeedsNoChange) {
    // The default style merely forks, and the child would inherit whatever GLib has already
    // loaded. This style starts the test program anew for the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // All three schema locations point to an empty folder. Exit code 0 needs the proxy to be
    // reported as off and disableProxy() to return; an abort inside GSettings would end the child
    // by a signal and fail the check.
    EXPECT_EXIT(
        {
            QTemporaryDir empty;
            const QByteArray folder = empty.path().toLocal8Bit();
            for (const char* variable : {"GSETTINGS_SCHEMA_DIR", "XDG_DATA_DIRS", "XDG_DATA_HOME"})
                ::setenv(variable, folder.constData(), 1);
            ::setenv("GSETTINGS_BACKEND", "memory", 1);
            const bool on = SystemUtil::isProxyEnabled();
            SystemUtil::disableProxy();
            std::exit(on ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

// Points XDG_CONFIG_HOME at a temporary folder for each test, so the autostart entries of the real
// user are neither read nor changed.
class AutoStartTest : public testing::Test {
protected:
    void SetUp() override {
        const char* previous = std::getenv("XDG_CONFIG_HOME");
        // The value is copied because setenv may invalidate the pointer from getenv. An unset
        // variable is kept apart from an empty one, so that TearDown can unset it again.
        m_previous = previous ? std::optional<std::string>(previous) : std::nullopt;
        ::setenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit().constData(), 1);
    }
    void TearDown() override {
        if (m_previous)
            ::setenv("XDG_CONFIG_HOME", m_previous->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }
    [[nodiscard]] QString entryPath() const { return m_config.filePath(QStringLiteral("autostart/kelmora.desktop")); }

    QTemporaryDir m_config;
    std::optional<std::string> m_previous;
};

TEST_F(AutoStartTest, RoundTripStartsTheRunningProgram) {
    EXPECT_FALSE(SystemUtil::isAutoStartEnabled());
    SystemUtil::setAutoStart(true);
    // Enabling a second time, with the entry already there, must succeed and leave it enabled.
    SystemUtil::setAutoStart(true);
    EXPECT_TRUE(SystemUtil::isAutoStartEnabled());

    // The Exec line has to come apart into exactly one argument, the path of the running program.
    EXPECT_EQ(execArguments(entryPath().toStdString()), std::vector<std::string>{platform::executablePath()});
    struct stat mode {};
    ASSERT_EQ(::stat(entryPath().toLocal8Bit().constData(), &mode), 0);
    // Read and write for the owner and nothing for others; the mask removes the file type bits
    // from the mode.
    EXPECT_EQ(mode.st_mode & 0777, 0600u);

    SystemUtil::setAutoStart(false);
    EXPECT_FALSE(SystemUtil::isAutoStartEnabled());
    EXPECT_FALSE(QFile::exists(entryPath()));
}

TEST_F(AutoStartTest, RemovingAMissingEntryFailsWithTheSystemError) {
    try {
        // Neither the entry nor its autostart folder exists yet, so the removal fails and the
        // error carries the system's own text.
        SystemUtil::setAutoStart(false);
        FAIL() << "no error";
    } catch (const KelmoraError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("No such file or directory"));
    }
}

TEST_F(AutoStartTest, AnEntryOfAnotherProgramCountsAsEnabled) {
    QDir().mkpath(m_config.filePath(QStringLiteral("autostart")));
    QFile entry(entryPath());
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=Other\nExec=/usr/bin/other\n");
    entry.close();
    // The entry's presence at this path is what counts; its Exec line names a different program
    // and is not held against it.
    EXPECT_TRUE(SystemUtil::isAutoStartEnabled());
}

TEST(AutoStartEntry, AnyPathComesBackAsOneProgram) {
    QTemporaryDir dir;
    const std::string file = dir.filePath(QStringLiteral("kelmora.desktop")).toStdString();
    // Spaces, quotes, backslashes, dollar signs, backticks and shell operators each have a meaning
    // in a quoted command line or a key file, so each must be escaped on writing to come back
    // unchanged.
    const char* paths[] = {
        "/opt/kelmora/kelmora",     "/home/user name/Kelmora/kelmora", "/tmp/$HOME/`id`/kelmora", "/tmp/a\"b'c/kelmora",
        "/tmp/back\\slash/kelmora", "/tmp/a;b|c&d>e/kelmora",          "/tmp/Кельмора/kelmora",
    };
    for (const char* path : paths) {
        QFile entry(QString::fromStdString(file));
        // One file serves all paths, so it is cut to nothing each time; otherwise the tail of a
        // longer entry would remain behind a shorter one.
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly | QIODevice::Truncate));
        entry.write(QByteArray::fromStdString(platform::detail::autoStartEntry(path)));
        entry.close();
        EXPECT_EQ(execArguments(file), std::vector<std::string>{path});
    }
}

TEST(AutoStartEntry, PercentSignsAndControlCharacters) {
    // A percent sign starts a field code in an Exec line, so a literal one is doubled. The written
    // text is compared here because execArguments does not turn %% back into %.
    EXPECT_NE(platform::detail::autoStartEntry("/tmp/50%/kelmora").find("Exec=\"/tmp/50%%/kelmora\"\n"),
              std::string::npos);
    // A line break would end the Exec value and start another key, so such a path is refused
    // instead of written.
    EXPECT_THROW(platform::detail::autoStartEntry("/tmp/a\nExec=/bin/evil"), platform::SystemError);
    // 0x7f is a control character too, although it lies above the printable ASCII range rather
    // than below it.
    EXPECT_THROW(platform::detail::autoStartEntry(std::string("/tmp/a\x7f")), platform::SystemError);
}
