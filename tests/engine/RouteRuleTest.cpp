#include "config/ConfigReader.h"
#include "route/RouteRule.h"
#include "route/Router.h"

#include <gtest/gtest.h>

namespace kelmora::engine {
namespace {

RuleOptions ruleFrom(const std::string& fields)
{
    std::string document = R"({"inbounds": [{"type": "mixed", "tag": "in"}],
        "outbounds": [{"type": "direct", "tag": "out"}], "route": {"rules": [)" +
                           fields + "]}}";
    return ConfigReader::readText(document).rules.at(0);
}

RouteContext context(const std::string& host, std::uint16_t port = 443, const std::string& protocol = "")
{
    RouteContext result;
    result.inbound = "in";
    result.port = port;
    result.protocol = protocol;
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address(host, ec);
    if (ec)
        result.domain = host;
    else
        result.address = address;
    return result;
}

RouteContext onUdp(RouteContext result, const std::string& protocol = "")
{
    result.network = "udp";
    result.protocol = protocol;
    return result;
}

RouteContext fromProcess(RouteContext result, const std::string& path)
{
    result.processPath = path;
    return result;
}

struct MatchCase {
    const char* name;
    const char* rule;
    RouteContext context;
    bool expected;
};

class RouteRuleMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(RouteRuleMatch, Matches)
{
    RouteRule rule(ruleFrom(GetParam().rule), nullptr, nullptr);
    EXPECT_EQ(rule.match(GetParam().context), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Semantics, RouteRuleMatch,
    testing::Values(
        MatchCase{"EmptyRuleMatchesAll", R"({"outbound": "out"})", context("a.b"), true},
        MatchCase{"DomainIsExact", R"({"domain": ["example.com"], "outbound": "out"})", context("www.example.com"),
                  false},
        MatchCase{"DomainListIsOred", R"({"domain": ["x.org", "example.com"], "outbound": "out"})",
                  context("example.com"), true},
        MatchCase{"DottedSuffixIsPlain", R"({"domain_suffix": [".example.com"], "outbound": "out"})",
                  context("example.com"), false},
        MatchCase{"DottedSuffixMatchesSubdomain", R"({"domain_suffix": [".com"], "outbound": "out"})",
                  context("a.example.com"), true},
        MatchCase{"BareSuffixMatchesItself", R"({"domain_suffix": ["example.com"], "outbound": "out"})",
                  context("example.com"), true},
        MatchCase{"BareSuffixMatchesSubdomain", R"({"domain_suffix": ["example.com"], "outbound": "out"})",
                  context("a.b.example.com"), true},
        MatchCase{"BareSuffixKeepsLabelBoundary", R"({"domain_suffix": ["example.com"], "outbound": "out"})",
                  context("badexample.com"), false},
        MatchCase{"Keyword", R"({"domain_keyword": ["goog"], "outbound": "out"})", context("www.google.com"), true},
        MatchCase{"RegexSearchesUnanchored", R"({"domain_regex": ["oo.le\\."], "outbound": "out"})",
                  context("www.google.com"), true},
        MatchCase{"RuleValuesAreNotLowercased", R"({"domain": ["Example.com"], "outbound": "out"})",
                  context("example.com"), false},
        MatchCase{"CidrMatchesAddress", R"({"ip_cidr": ["10.0.0.0/8"], "outbound": "out"})", context("10.2.3.4"), true},
        MatchCase{"BareAddressCidr", R"({"ip_cidr": ["192.168.0.1"], "outbound": "out"})", context("192.168.0.2"),
                  false},
        MatchCase{"CidrNeverMatchesName", R"({"ip_cidr": ["0.0.0.0/0"], "outbound": "out"})", context("a.com"), false},
        MatchCase{"PrivateV4", R"({"ip_is_private": true, "outbound": "out"})", context("172.20.1.1"), true},
        MatchCase{"PrivateLoopbackV6", R"({"ip_is_private": true, "outbound": "out"})", context("::1"), true},
        MatchCase{"PrivateUniqueLocalV6", R"({"ip_is_private": true, "outbound": "out"})", context("fd00::1"), true},
        MatchCase{"CgnatCountsPublic", R"({"ip_is_private": true, "outbound": "out"})", context("100.64.0.1"), false},
        MatchCase{"PublicAddress", R"({"ip_is_private": true, "outbound": "out"})", context("8.8.8.8"), false},
        MatchCase{"PrivateNeverMatchesName", R"({"ip_is_private": true, "outbound": "out"})", context("localhost"),
                  false},
        MatchCase{"DestinationGroupIsOred", R"({"domain": ["x.org"], "ip_cidr": ["1.1.1.1"], "outbound": "out"})",
                  context("1.1.1.1"), true},
        MatchCase{"PortIsAndedWithDomain", R"({"domain": ["a.com"], "port": [80], "outbound": "out"})",
                  context("a.com", 443), false},
        MatchCase{"PortAndDomainBothMatch", R"({"domain": ["a.com"], "port": [80, 443], "outbound": "out"})",
                  context("a.com", 443), true},
        MatchCase{"PortRange", R"({"port_range": ["1000:2000"], "outbound": "out"})", context("a.com", 1500), true},
        MatchCase{"OpenPortRange", R"({"port_range": [":999"], "outbound": "out"})", context("a.com", 1500), false},
        MatchCase{"NetworkTcp", R"({"network": ["udp"], "outbound": "out"})", context("a.com"), false},
        MatchCase{"TcpRuleSkipsUdp", R"({"network": "tcp", "port": [443], "outbound": "out"})", onUdp(context("a.com")),
                  false},
        MatchCase{"NetworkUdp", R"({"network": ["udp"], "port": [443], "outbound": "out"})", onUdp(context("a.com")),
                  true},
        MatchCase{"QuicSniffedOnUdp", R"({"protocol": ["quic"], "network": ["udp"], "outbound": "out"})",
                  onUdp(context("1.1.1.1"), "quic"), true},
        MatchCase{"ProtocolNeedsSniff", R"({"protocol": ["tls"], "outbound": "out"})", context("a.com"), false},
        MatchCase{"ProtocolSniffed", R"({"protocol": ["http", "tls"], "outbound": "out"})",
                  context("a.com", 443, "tls"), true},
        MatchCase{"Invert", R"({"domain": ["a.com"], "invert": true, "outbound": "out"})", context("b.com"), true},
        MatchCase{"InboundTag", R"({"inbound": ["other"], "outbound": "out"})", context("a.com"), false},
        MatchCase{"ProcessNameIsTheFileName", R"({"process_name": ["curl"], "outbound": "out"})",
                  fromProcess(context("a.com"), "/usr/bin/curl"), true},
        MatchCase{"ProcessNameIsCaseSensitive", R"({"process_name": ["Curl"], "outbound": "out"})",
                  fromProcess(context("a.com"), "/usr/bin/curl"), false},
        MatchCase{"ProcessNameIsNotAPath", R"({"process_name": ["bin/curl"], "outbound": "out"})",
                  fromProcess(context("a.com"), "/usr/bin/curl"), false},
        MatchCase{"ProcessPathIsExact", R"({"process_path": ["/usr/bin/curl"], "outbound": "out"})",
                  fromProcess(context("a.com"), "/usr/local/bin/curl"), false},
        MatchCase{"ProcessNameAndPathBothNeeded", R"({"process_name": ["wget"], "process_path": ["/usr/bin/curl"],
                  "outbound": "out"})",
                  fromProcess(context("a.com"), "/usr/bin/curl"), false},
        MatchCase{"ProcessUnknown", R"({"process_name": ["curl"], "outbound": "out"})", context("a.com"), false},
        MatchCase{"ProcessAndDomainBothNeeded", R"({"process_name": ["curl"], "domain": ["a.com"],
                  "outbound": "out"})",
                  fromProcess(context("b.com"), "/usr/bin/curl"), false},
        MatchCase{"PrivateGeoipWithoutDatabase", R"({"geoip": ["private"], "outbound": "out"})", context("192.168.1.1"),
                  true}),
    [](const testing::TestParamInfo<MatchCase>& info) { return info.param.name; });

TEST(Router, FirstMatchWinsElseFinal)
{
    Config config = ConfigReader::readText(R"({"inbounds": [{"type": "mixed", "tag": "in"}],
        "outbounds": [{"type": "direct", "tag": "a"}, {"type": "block", "tag": "b"}, {"type": "direct", "tag": "c"}],
        "route": {"rules": [{"domain_suffix": ["x.com"], "outbound": "b"}, {"domain": ["www.x.com"], "outbound": "a"}],
                  "final": "c"}})");
    Router router(config);
    int index = 0;
    EXPECT_EQ(router.select(context("www.x.com"), &index), "b");
    EXPECT_EQ(index, 0);
    EXPECT_EQ(router.select(context("y.com"), &index), "c");
    EXPECT_EQ(index, -1);
}

TEST(Router, WithoutFinalTheFirstOutboundTakesTheRest)
{
    Config config = ConfigReader::readText(R"({"inbounds": [{"type": "mixed", "tag": "in"}],
        "outbounds": [{"type": "block", "tag": "first"}, {"type": "direct", "tag": "second"}]})");
    EXPECT_EQ(Router(config).select(context("a.com")), "first");
}

TEST(Router, BadValuesAndMissingDatabasesAreRefused)
{
    auto build = [](const std::string& rule, const std::string& extra = "") {
        Config config = ConfigReader::readText(R"({"inbounds": [{"type": "mixed", "tag": "in"}],
            "outbounds": [{"type": "direct", "tag": "out"}], "route": {"rules": [)" +
                                               rule + "]" + extra + "}}");
        Router router(config);
    };
    EXPECT_THROW(build(R"({"ip_cidr": ["10.0.0.0/33"], "outbound": "out"})"), ConfigError);
    EXPECT_THROW(build(R"({"domain_regex": ["(unclosed"], "outbound": "out"})"), ConfigError);
    EXPECT_THROW(build(R"({"geosite": ["google"], "outbound": "out"})"), ConfigError);
    EXPECT_THROW(build(R"({"geosite": ["google"], "outbound": "out"})", R"(, "geosite": {"path": "/nonexistent"})"),
                 ConfigError);
    EXPECT_THROW(build(R"({"geoip": ["ru"], "outbound": "out"})"), ConfigError);
}

} // namespace
} // namespace kelmora::engine
