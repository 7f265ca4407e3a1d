#include "config/ConfigReader.h"
#include "route/GeoipReader.h"
#include "route/GeositeReader.h"
#include "route/Router.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kelmora::engine {
namespace {

const std::string kAssets = KELMORA_TEST_ASSETS;

std::vector<std::string> lines(const std::string& path)
{
    std::vector<std::string> result;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);)
        result.push_back(line);
    return result;
}

TEST(GeoDatabases, ListsMatchTheFilesAndCoverTheServices)
{
    GeositeReader geosite;
    std::string error;
    ASSERT_TRUE(geosite.open(kAssets + "/geosite.db", error)) << error;
    EXPECT_EQ(geosite.codes(), lines(kAssets + "/geosite_list.txt"));
    for (const char* code :
         {"amazon", "baidu",    "discord",  "google", "instagram", "microsoft",   "netflix", "spotify",
          "steam",  "telegram", "tiktok",   "twitch", "vk",        "whatsapp",    "yandex",  "youtube",
          "avito",  "ozon",     "sberbank", "tbank",  "viber",     "wildberries", "private"}) {
        std::vector<GeositeReader::Item> items;
        EXPECT_TRUE(geosite.read(code, items, error)) << code;
        EXPECT_FALSE(items.empty()) << code;
    }
    auto geoipCodes = lines(kAssets + "/geoip_list.txt");
    EXPECT_GT(geoipCodes.size(), 200u);
    EXPECT_NE(std::find(geoipCodes.begin(), geoipCodes.end(), "private"), geoipCodes.end());
    EXPECT_NE(std::find(geoipCodes.begin(), geoipCodes.end(), "ru"), geoipCodes.end());
}

TEST(GeoDatabases, CountryLookups)
{
    GeoipReader geoip;
    std::string error;
    ASSERT_TRUE(geoip.open(kAssets + "/geoip.db", error)) << error;
    struct Case {
        const char* address;
        const char* code;
    };
    for (Case c : {Case{"8.8.8.8", "us"}, Case{"77.88.8.8", "ru"}, Case{"1.0.1.1", "cn"}, Case{"193.0.6.139", "nl"},
                   Case{"2a02:6b8::1", "ru"}, Case{"10.1.2.3", "private"}, Case{"::1", "private"}})
        EXPECT_EQ(geoip.lookup(boost::asio::ip::make_address(c.address)), c.code) << c.address;
}

TEST(GeoDatabases, RulesUseBothDatabases)
{
    std::string document = R"({"inbounds": [{"type": "mixed", "tag": "in"}],
        "outbounds": [{"type": "direct", "tag": "site"}, {"type": "direct", "tag": "country"},
                      {"type": "block", "tag": "rest"}],
        "route": {"rules": [{"geosite": ["google"], "outbound": "site"}, {"geoip": ["ru"], "outbound": "country"}],
                  "final": "rest", "geosite": {"path": ")" +
                           kAssets + R"(/geosite.db"}, "geoip": {"path": ")" + kAssets + R"(/geoip.db"}}})";
    Router router(ConfigReader::readText(document));
    RouteContext context;
    context.inbound = "in";
    context.domain = "mail.google.com";
    EXPECT_EQ(router.select(context), "site");
    context.domain = "notgoogle.com";
    EXPECT_EQ(router.select(context), "rest");
    context.domain.clear();
    context.address = boost::asio::ip::make_address("77.88.8.8");
    EXPECT_EQ(router.select(context), "country");
    context.address = boost::asio::ip::make_address("8.8.8.8");
    EXPECT_EQ(router.select(context), "rest");
}

TEST(GeoDatabases, UnknownCategoryIsRefused)
{
    std::string document = R"({"inbounds": [{"type": "mixed", "tag": "in"}], "outbounds": [{"type": "direct",
        "tag": "out"}], "route": {"rules": [{"geosite": ["no-such-category"], "outbound": "out"}],
        "geosite": {"path": ")" +
                           kAssets + R"(/geosite.db"}}})";
    EXPECT_THROW(Router router(ConfigReader::readText(document)), ConfigError);
}

TEST(GeositeReader, MalformedFilesAreRejected)
{
    GeositeReader reader;
    std::string error;
    EXPECT_FALSE(reader.parse({1, 0}, error));
    EXPECT_FALSE(reader.parse({0, 5, 3, 'a'}, error));
    // One category claiming two items where the data holds half of one.
    ASSERT_TRUE(reader.parse({0, 1, 1, 'x', 0, 2, 0, 5, 'a'}, error));
    std::vector<GeositeReader::Item> items;
    EXPECT_FALSE(reader.read("x", items, error));
}

} // namespace
} // namespace kelmora::engine
