#include "LoopbackHttpServer.h"
#include "extension/NullableStringParsing.h"
#include "subscription/WebUtil.h"
#include "utils/Utils.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

using Server = LoopbackHttpServer;
using Mode = LoopbackHttpServer::Response::Mode;

namespace {

const ClientIdentity identity{QStringLiteral("kelmora/test"), QStringLiteral("Linux"), QStringLiteral("Debian 12"),
                              QStringLiteral("12 | bookworm"), QStringLiteral("ABCDEF0123456789"),
                              QStringLiteral("0.1.0")};

SubscriptionResponse fetch(const QString& url) { return QCoro::waitFor(WebUtil::getSubUrlContent(url, identity)); }

bool isEmpty(const SubscriptionResponse& r) {
    return r.body.isEmpty() && r.title.isEmpty() && r.userInfo.isEmpty() && r.announce.isEmpty() &&
           r.announceUrl.isEmpty() && r.updateInterval == 1 && !r.updateAlways;
}

Server::Response text(QByteArray body, QList<QPair<QByteArray, QByteArray>> headers = {}) {
    headers.prepend({"Content-Type", "text/plain; charset=utf-8"});
    return Server::Response{200, headers, std::move(body)};
}

class WebUtilTest : public testing::Test {
protected:
    void SetUp() override { WebUtil::limits() = WebUtil::Limits{}; }
    void TearDown() override { WebUtil::limits() = WebUtil::Limits{}; }
};

} // namespace

TEST_F(WebUtilTest, HeadersAndInBodyLinesFillTheResponse) {
    Server server;
    server.serve(text("#profile-title: base64:0J/RgNC+0YTQuNC70Yw=\n"
                      "#Announce: in body\n"
                      "#subscription-userinfo: upload=1; download=2\n"
                      "vless://id@host:443#one\n"
                      "# a comment\n"
                      "#profile-update-interval:  12 \n",
                      {{"Profile-Title", "header title"}, {"update-always", "YeS"}, {"announce-url", "https://a.b"}}));
    const SubscriptionResponse r = fetch(server.url(QStringLiteral("/sub")));
    EXPECT_EQ(r.title, QStringLiteral("header title")); // the header wins over the line
    EXPECT_EQ(r.announce, QStringLiteral("in body"));
    EXPECT_EQ(r.userInfo, QStringLiteral("upload=1; download=2"));
    EXPECT_EQ(r.announceUrl, QStringLiteral("https://a.b"));
    EXPECT_EQ(r.updateInterval, 12);
    EXPECT_TRUE(r.updateAlways);
    EXPECT_EQ(r.body, QStringLiteral("vless://id@host:443#one\n"));

    server.serve(text("#profile-title: base64:0J/RgNC+0YTQuNC70Yw=\n#profile-update-interval: soon\nx"));
    const SubscriptionResponse decoded = fetch(server.url());
    EXPECT_EQ(decoded.title, QStringLiteral("Профиль"));
    EXPECT_EQ(decoded.updateInterval, 1);
    EXPECT_FALSE(decoded.updateAlways);

    server.serve(text("#profile-title: base64:not base64!\nx"));
    EXPECT_EQ(fetch(server.url()).title, QString());
}

TEST_F(WebUtilTest, RequestCarriesTheIdentityAndCredentials) {
    Server server;
    server.serve(text("x"));
    fetch(server.url(QStringLiteral("/a")).replace(QStringLiteral("://"), QStringLiteral("://us%3Aer:p%40ss@")));
    fetch(server.url(QStringLiteral("/b")));
    ASSERT_EQ(server.requests().size(), 2);
    const auto& first = server.requests()[0].headers;
    EXPECT_EQ(first.value("authorization"), "Basic " + QByteArray("us:er:p@ss").toBase64());
    EXPECT_EQ(first.value("user-agent"), "kelmora/test");
    EXPECT_EQ(first.value("x-hwid"), "ABCDEF0123456789");
    EXPECT_EQ(first.value("x-device-os"), "Linux");
    EXPECT_EQ(first.value("x-ver-os"), "Debian 12");
    EXPECT_EQ(first.value("x-device-model"), "12 | bookworm");
    EXPECT_EQ(first.value("x-app-version"), "0.1.0");
    EXPECT_EQ(first.value("connection"), "close");
    EXPECT_FALSE(server.requests()[1].headers.contains("authorization"));
}

TEST_F(WebUtilTest, FailuresGiveTheEmptyResponse) {
    struct Case {
        const char* name;
        Server::Response response;
    };
    const QByteArray html = "<!doctype html><html><body>vless://id@h:1</body></html>";
    const std::vector<Case> cases{
        {"error status", Server::Response{404, {{"Content-Type", "text/plain"}}, "vless://id@host:1"}},
        {"server error", Server::Response{500, {}, "vless://id@host:1"}},
        {"html page", Server::Response{200, {{"Content-Type", "text/html; charset=utf-8"}}, html}},
        {"invalid utf-8", text("vless://id@host:1#\xff\xfe")},
        {"reset", Server::Response{200, {}, {}, Mode::ResetAfterHeaders}},
    };
    Server server;
    for (const Case& c : cases) {
        server.serve(c.response);
        EXPECT_TRUE(isEmpty(fetch(server.url()))) << c.name;
    }
    // the same HTML under another media type is content
    server.serve(text(html));
    EXPECT_EQ(fetch(server.url()).body, QString::fromUtf8(html));
    EXPECT_TRUE(isEmpty(fetch(QStringLiteral("http://127.0.0.1:1/"))));
    EXPECT_TRUE(isEmpty(fetch(QStringLiteral("not a url"))));
}

TEST_F(WebUtilTest, StalledAndOversizedDownloadsAreAbandoned) {
    WebUtil::limits() = WebUtil::Limits{300, 4096};
    Server server;
    server.serve(Server::Response{200, {{"Content-Length", "100000"}}, "vless://", Mode::StallAfterHeaders});
    EXPECT_TRUE(isEmpty(fetch(server.url())));
    server.serve(text(QByteArray(5000, 'a')));
    EXPECT_TRUE(isEmpty(fetch(server.url())));
    server.serve(text(QByteArray(4000, 'a')));
    EXPECT_EQ(fetch(server.url()).body.size(), 4000);
}

TEST_F(WebUtilTest, RedirectsAreFollowedUpToFive) {
    Server server;
    server.setHandler([&server](const Server::Request& request) {
        const int hop = request.target.mid(1).toInt();
        if (hop == 0)
            return text("arrived");
        return Server::Response{302, {{"Location", server.url(QStringLiteral("/%1").arg(hop - 1)).toUtf8()}}, {}};
    });
    EXPECT_EQ(fetch(server.url(QStringLiteral("/5"))).body, QStringLiteral("arrived"));
    EXPECT_TRUE(isEmpty(fetch(server.url(QStringLiteral("/6")))));
}

TEST_F(WebUtilTest, HttpsVerifiesTheServer) {
    Server::trustTestAuthority();
    Server trusted(Server::Tls::Trusted);
    trusted.serve(text("vless://id@host:1"));
    EXPECT_EQ(fetch(trusted.url()).body, QStringLiteral("vless://id@host:1"));
    EXPECT_EQ(QCoro::waitFor(WebUtil::getUrlContent(trusted.url())), QStringLiteral("vless://id@host:1"));

    Server untrusted(Server::Tls::Untrusted);
    untrusted.serve(text("vless://id@host:1"));
    EXPECT_TRUE(isEmpty(fetch(untrusted.url())));
    EXPECT_EQ(QCoro::waitFor(WebUtil::getUrlContent(untrusted.url())), QString());
}

TEST(WebUtilParsingTest, HeaderLinesAndTheirRemoval) {
    const QString body = QStringLiteral("#Profile-Title:  My VPN \r\n#announce: a\nvless://x\n  # note\n#announce: b\n"
                                        "# a comment\n#announce-url: https://x.y\n#empty:\nss://z\n");
    const auto headers = WebUtil::extractContentHeaders(body);
    EXPECT_EQ(headers.value(QStringLiteral("profile-title")), QStringLiteral("My VPN"));
    EXPECT_EQ(headers.value(QStringLiteral("announce")), QStringLiteral("b"));
    // a comment line does not swallow the header line after it, nor an empty value the next line
    EXPECT_EQ(headers.value(QStringLiteral("announce-url")), QStringLiteral("https://x.y"));
    EXPECT_EQ(headers.value(QStringLiteral("empty"), QStringLiteral("absent")), QString());
    EXPECT_EQ(WebUtil::removeContentHeaders(body), QStringLiteral("vless://x\nss://z\n"));
}

TEST(WebUtilParsingTest, NumbersFlagsAndTrafficLine) {
    EXPECT_EQ(NullableStringParsing::toIntOrNull(QStringLiteral(" 12 ")), 12);
    EXPECT_EQ(NullableStringParsing::toIntOrNull(QStringLiteral("-3")), -3);
    EXPECT_EQ(NullableStringParsing::toIntOrNull(QStringLiteral("+7")), 7);
    EXPECT_EQ(NullableStringParsing::toIntOrNull(QStringLiteral("1.5")), std::nullopt);
    EXPECT_EQ(NullableStringParsing::toIntOrNull(QStringLiteral("")), std::nullopt);
    for (const char* yes : {"true", "1", "YES", " y "})
        EXPECT_TRUE(NullableStringParsing::toBoolEx(QString::fromLatin1(yes))) << yes;
    for (const char* no : {"false", "0", "on", "", "yess"})
        EXPECT_FALSE(NullableStringParsing::toBoolEx(QString::fromLatin1(no))) << no;

    const auto info = Utils::convertSubUserInfo(
        QStringLiteral("upload=1; download = 2;total=3;expire=1700000000; junk; upload=9=10"));
    EXPECT_EQ(info.size(), 4);
    EXPECT_EQ(info.value(QStringLiteral("upload")), QStringLiteral("9"));
    EXPECT_EQ(info.value(QStringLiteral("download")), QStringLiteral("2"));
    EXPECT_EQ(info.value(QStringLiteral("expire")), QStringLiteral("1700000000"));
}
