#include "system/SystemProxy.h"

#include <gtest/gtest.h>

#include <map>

namespace kelmora::engine {
namespace {

// A fake gsettings over a map, recording each call.
struct FakeSettings {
    std::map<std::string, std::string> values{
        {"org.gnome.system.proxy mode", "'auto'"},      {"org.gnome.system.proxy.http host", "'corp'"},
        {"org.gnome.system.proxy.http port", "3128"},   {"org.gnome.system.proxy.https host", "'corp'"},
        {"org.gnome.system.proxy.https port", "3128"},  {"org.gnome.system.proxy.socks host", "''"},
        {"org.gnome.system.proxy.socks port", "0"}};
    bool available = true;
    std::vector<std::vector<std::string>> calls;

    SystemProxy::Runner runner()
    {
        return [this](const std::vector<std::string>& arguments, std::string& output) {
            calls.push_back(arguments);
            if (!available || arguments.size() < 4 || arguments[0] != "gsettings")
                return false;
            std::string key = arguments[2] + " " + arguments[3];
            if (arguments[1] == "get") {
                output = values.at(key) + "\n";
                return true;
            }
            values[key] = arguments.at(4);
            return true;
        };
    }
};

TEST(SystemProxy, PointsGnomeAtTheInboundAndRestoresEveryValue)
{
    FakeSettings settings;
    auto before = settings.values;
    SystemProxy proxy(settings.runner());
    ASSERT_TRUE(proxy.enable("127.0.0.1", 12334));
    EXPECT_EQ(settings.values["org.gnome.system.proxy mode"], "manual");
    EXPECT_EQ(settings.values["org.gnome.system.proxy.http host"], "127.0.0.1");
    EXPECT_EQ(settings.values["org.gnome.system.proxy.socks port"], "12334");
    proxy.restore();
    EXPECT_EQ(settings.values, before);
    // The mode goes back last.
    EXPECT_EQ(settings.calls.back(), (std::vector<std::string>{"gsettings", "set", "org.gnome.system.proxy", "mode",
                                                               "'auto'"}));
    std::size_t calls = settings.calls.size();
    proxy.restore();
    EXPECT_EQ(settings.calls.size(), calls);
}

TEST(SystemProxy, WithoutADesktopNothingChanges)
{
    FakeSettings settings;
    settings.available = false;
    SystemProxy proxy(settings.runner());
    EXPECT_FALSE(proxy.enable("127.0.0.1", 12334));
    proxy.restore();
    EXPECT_EQ(settings.calls.size(), 1u);
}

} // namespace
} // namespace kelmora::engine
