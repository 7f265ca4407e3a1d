// The desktop's proxy settings through the real GIO (GSettings' keyfile backend) and a real kioslaverc, both in a
// folder of the test's own: what the engine changes, what it records, and what a start after a killed run puts
// back.
#include "system/SystemProxy.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kelmora::engine {
namespace {

namespace fs = std::filesystem;
namespace dp = platform::desktop_proxy;

// GIO reads its environment once per process: it is set before main, for every test of this program.
const fs::path& configHome()
{
    static const fs::path folder = [] {
        fs::path made = fs::temp_directory_path() / ("kelmora-proxy-test-" + std::to_string(::getpid()));
        fs::create_directories(made / "work");
        setenv("GSETTINGS_BACKEND", "keyfile", 1);
        setenv("XDG_CONFIG_HOME", made.c_str(), 1);
        setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
        unsetenv("KDE_FULL_SESSION");
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        static const fs::path removed = made;
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(removed, ignored);
        });
        return made;
    }();
    return folder;
}
const bool g_environment = !configHome().empty();

const dp::Endpoint kOurs{"127.0.0.1", 12334};

std::string readFile(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& text)
{
    std::ofstream(path) << text;
}

GSettings* schema(const char* id)
{
    return g_settings_new(id);
}

std::string gnome(const char* id, const char* key)
{
    GSettings* settings = schema(id);
    GVariant* value = g_settings_get_value(settings, key);
    gchar* text = g_variant_print(value, FALSE);
    std::string result(text);
    g_free(text);
    g_variant_unref(value);
    g_object_unref(settings);
    return result;
}

void setGnome(const char* id, const char* key, GVariant* value)
{
    GSettings* settings = schema(id);
    g_settings_set_value(settings, key, value);
    g_settings_sync();
    g_object_unref(settings);
}

// The user's own proxy: GNOME and KDE both on a corporate proxy, KDE's file with other groups and keys around it.
const std::string kUserKioslaverc = "[Proxy Settings]\nNoProxyFor=intranet\nProxyType=1\nhttpProxy=http://corp 3128\n"
                                    "\n[Other]\nkey=value\n";

class SystemProxyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        work = configHome() / "work";
        fs::remove(work / "system-proxy.saved");
        for (const char* id : {"org.gnome.system.proxy", "org.gnome.system.proxy.http", "org.gnome.system.proxy.https",
                               "org.gnome.system.proxy.socks"}) {
            GSettings* settings = schema(id);
            for (const char* key : {"mode", "host", "port"})
                if (GSettingsSchema* described = nullptr;
                    (g_object_get(settings, "settings-schema", &described, nullptr), described)) {
                    if (g_settings_schema_has_key(described, key))
                        g_settings_reset(settings, key);
                    g_settings_schema_unref(described);
                }
            g_object_unref(settings);
        }
        setGnome("org.gnome.system.proxy", "mode", g_variant_new_string("manual"));
        setGnome("org.gnome.system.proxy.http", "host", g_variant_new_string("corp"));
        setGnome("org.gnome.system.proxy.http", "port", g_variant_new_int32(3128));
        writeFile(kioslaverc(), kUserKioslaverc);
    }

    static fs::path kioslaverc() { return configHome() / "kioslaverc"; }

    // What a run killed while connected leaves: the desktop on our endpoint and its record unlocked.
    void leaveStaleProxy(bool withRecord)
    {
        dp::Snapshot before = dp::capture();
        std::string error;
        if (withRecord) {
            dp::Record record(work.string());
            ASSERT_TRUE(record.write(before, kOurs, error)) << error;
        }
        ASSERT_TRUE(dp::apply(before, kOurs, error)) << error;
    }

    fs::path work;
};

TEST_F(SystemProxyTest, PointsGnomeAndKdeAtTheInboundRecordsThemAndPutsEveryValueBack)
{
    {
        SystemProxy proxy;
        proxy.setWorkingDirectory(work.string());
        ASSERT_TRUE(proxy.enable("127.0.0.1", 12334));
        EXPECT_EQ(gnome("org.gnome.system.proxy", "mode"), "'manual'");
        EXPECT_EQ(gnome("org.gnome.system.proxy.http", "host"), "'127.0.0.1'");
        EXPECT_EQ(gnome("org.gnome.system.proxy.socks", "port"), "12334");
        const std::string kde = readFile(kioslaverc());
        EXPECT_NE(kde.find("httpProxy=http://127.0.0.1 12334\n"), std::string::npos) << kde;
        EXPECT_NE(kde.find("socksProxy=socks://127.0.0.1 12334\n"), std::string::npos) << kde;
        EXPECT_NE(kde.find("[Other]\nkey=value\n"), std::string::npos) << kde;
        // While the change stands, its record is there and a start of another instance leaves it alone.
        ASSERT_TRUE(fs::exists(work / "system-proxy.saved"));
        std::string detail;
        EXPECT_EQ(dp::recoverStale(work.string(), detail), dp::Recovery::InUse);
        proxy.restore();
    }
    EXPECT_EQ(gnome("org.gnome.system.proxy", "mode"), "'manual'");
    EXPECT_EQ(gnome("org.gnome.system.proxy.http", "host"), "'corp'");
    EXPECT_EQ(gnome("org.gnome.system.proxy.http", "port"), "3128");
    EXPECT_EQ(gnome("org.gnome.system.proxy.socks", "host"), "''");
    EXPECT_EQ(readFile(kioslaverc()), kUserKioslaverc);
    EXPECT_FALSE(fs::exists(work / "system-proxy.saved"));
}

TEST_F(SystemProxyTest, AStartAfterAKilledRunPutsBackWhatItFinds)
{
    struct Case {
        const char* name;
        bool stale;  // the desktop is left on our endpoint
        bool record; // with a record of what was there before
        dp::Recovery expected;
        const char* gnomeModeAfter;
        const char* gnomeHostAfter;
    };
    const Case cases[] = {
        {"recorded", true, true, dp::Recovery::Restored, "'manual'", "'corp'"},
        {"unrecorded", true, false, dp::Recovery::SwitchedOff, "'none'", "'127.0.0.1'"},
        {"changed by the user since", false, true, dp::Recovery::Nothing, "'manual'", "'corp'"},
        {"never ours", false, false, dp::Recovery::Nothing, "'manual'", "'corp'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.stale) {
            leaveStaleProxy(c.record);
        } else if (c.record) {
            std::string error;
            dp::Record record(work.string());
            ASSERT_TRUE(record.write(dp::capture(), kOurs, error));
        }
        std::string detail;
        EXPECT_EQ(dp::recoverStale(work.string(), detail), c.expected) << detail;
        EXPECT_EQ(gnome("org.gnome.system.proxy", "mode"), c.gnomeModeAfter);
        EXPECT_EQ(gnome("org.gnome.system.proxy.http", "host"), c.gnomeHostAfter);
        if (c.expected == dp::Recovery::Restored || !c.stale)
            EXPECT_EQ(readFile(kioslaverc()), kUserKioslaverc);
        else
            EXPECT_NE(readFile(kioslaverc()).find("ProxyType=0\n"), std::string::npos);
        EXPECT_FALSE(fs::exists(work / "system-proxy.saved"));
    }
}

TEST_F(SystemProxyTest, ARestoreNeverBringsBackOurOwnEndpoint)
{
    // A stuck proxy of ours with no record, then a run that records it before connecting: its stop must not put
    // the stuck value back.
    leaveStaleProxy(false);
    {
        SystemProxy proxy;
        proxy.setWorkingDirectory(work.string());
        ASSERT_TRUE(proxy.enable("127.0.0.1", 12334));
        proxy.restore();
    }
    EXPECT_EQ(gnome("org.gnome.system.proxy", "mode"), "'none'");
    EXPECT_NE(readFile(kioslaverc()).find("ProxyType=0\n"), std::string::npos);

    // And a record that holds our own endpoint switches off rather than restoring it.
    leaveStaleProxy(false);
    std::string error;
    {
        dp::Record record(work.string());
        ASSERT_TRUE(record.write(dp::capture(), kOurs, error));
    }
    std::string detail;
    EXPECT_EQ(dp::recoverStale(work.string(), detail), dp::Recovery::Restored) << detail;
    EXPECT_EQ(gnome("org.gnome.system.proxy", "mode"), "'none'");
}

TEST_F(SystemProxyTest, TheRecordReadsBackWhatWasWritten)
{
    dp::Snapshot snapshot = dp::capture();
    const std::string text = dp::encode(snapshot, kOurs);
    dp::Snapshot read;
    dp::Endpoint endpoint;
    ASSERT_TRUE(dp::decode(text, read, endpoint));
    EXPECT_EQ(endpoint, kOurs);
    EXPECT_EQ(read.gnomeValues, snapshot.gnomeValues);
    EXPECT_EQ(read.kdeValues, snapshot.kdeValues);
    for (const char* damaged : {"", "kelmora-system-proxy 1\n", "other 1\nendpoint 127.0.0.1 12334\n",
                                "kelmora-system-proxy 1\nendpoint 127.0.0.1 port\n",
                                "kelmora-system-proxy 1\nendpoint 127.0.0.1 12334\nunknown line\n"})
        EXPECT_FALSE(dp::decode(damaged, read, endpoint)) << damaged;
}

TEST(SystemProxyWithoutDesktop, NothingChangesAndNothingIsRecorded)
{
    // No GNOME schema and no KDE session: a fresh process, so GIO reads this environment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("XDG_DATA_DIRS", "/nonexistent", 1);
    setenv("GSETTINGS_SCHEMA_DIR", "/nonexistent", 1);
    setenv("XDG_CURRENT_DESKTOP", "", 1);
    EXPECT_EXIT(
        {
            SystemProxy proxy;
            proxy.setWorkingDirectory((configHome() / "work").string());
            const bool changed = proxy.enable("127.0.0.1", 12334);
            std::exit(!changed && !fs::exists(configHome() / "work" / "system-proxy.saved") ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace kelmora::engine
