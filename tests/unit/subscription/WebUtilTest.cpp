#include "LoopbackHttpServer.h"
#include "extension/NullableStringParsing.h"
#include "subscription/HttpGet.h"
#include "subscription/WebUtil.h"
#include "utils/Utils.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using Server = LoopbackHttpServer;
using Mode = LoopbackHttpServer::Response::Mode;

namespace {

const ClientIdentity identity{QStringLiteral("kelmora/test"),     QStringLiteral("Linux"),
                              QStringLiteral("Debian 12"),        QStringLiteral("12 | bookworm"),
                              QStringLiteral("ABCDEF0123456789"), QStringLiteral("0.1.0")};

SubscriptionResponse fetch(const QString& url) {
    return QCoro::waitFor(WebUtil::getSubUrlContent(url, identity));
}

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

    // one header line whose value holds a comma is one value; other headers may repeat
    server.serve(text("x", {{"Profile-Title", "First, Second"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}));
    EXPECT_EQ(fetch(server.url()).title, QStringLiteral("First, Second"));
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
        {"repeated title", text("x", {{"Profile-Title", "First"}, {"profile-title", "Second"}})},
        {"repeated interval", text("x", {{"profile-update-interval", "12"}, {"Profile-Update-Interval", "12"}})},
        {"repeated traffic line", text("x", {{"subscription-userinfo", "upload=1"}, {"subscription-userinfo", ""}})},
    };
    Server server;
    for (const Case& c : cases) {
        server.serve(c.response);
        const SubscriptionResponse response = fetch(server.url());
        EXPECT_TRUE(isEmpty(response)) << c.name;
        // A body framed by the connection's end that ends at once is empty, not a failed transfer.
        if (std::string_view(c.name) != "reset") {
            EXPECT_FALSE(response.failure.isEmpty()) << c.name << ": every failure says why";
        }
    }
    // the same HTML under another media type is content
    server.serve(text(html));
    EXPECT_EQ(fetch(server.url()).body, QString::fromUtf8(html));
    EXPECT_TRUE(isEmpty(fetch(QStringLiteral("http://127.0.0.1:1/"))));
    EXPECT_TRUE(isEmpty(fetch(QStringLiteral("not a url"))));
}

// Each limit that ends a download says so: silence, the overall time (a server that sends a byte every
// 100 ms is never silent for long) and the size.
TEST_F(WebUtilTest, StalledSlowAndOversizedDownloadsAreAbandonedSayingWhy) {
    WebUtil::limits() = WebUtil::Limits{300, 4096, 1000};
    Server server;
    server.serve(Server::Response{200, {{"Content-Length", "1000"}}, "vless://", Mode::StallAfterHeaders});
    SubscriptionResponse stalled = fetch(server.url());
    EXPECT_TRUE(isEmpty(stalled));
    EXPECT_EQ(stalled.failure, QStringLiteral("the server sent nothing for 0.3 s"));
    server.serve(Server::Response{200, {{"Content-Length", "100"}}, QByteArray(100, 'a'), Mode::Trickle});
    QElapsedTimer clock;
    clock.start();
    const SubscriptionResponse slow = fetch(server.url());
    EXPECT_TRUE(isEmpty(slow));
    EXPECT_EQ(slow.failure, QStringLiteral("the download took longer than 1 s"));
    EXPECT_LT(clock.elapsed(), 5000);
    server.serve(text(QByteArray(5000, 'a')));
    const SubscriptionResponse large = fetch(server.url());
    EXPECT_TRUE(isEmpty(large));
    EXPECT_EQ(large.failure, QStringLiteral("the answer is malformed, cut off or larger than 4096 bytes"));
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

TEST_F(WebUtilTest, CredentialsAndDeviceHeadersStayWithTheOrigin) {
    Server origin;
    Server other;
    other.serve(text("vless://id@elsewhere:1"));
    origin.setHandler([&origin, &other](const Server::Request& request) {
        if (request.target == "/away") // another origin: the same machine under another name and port
            return Server::Response{
                302, {{"Location", QStringLiteral("http://localhost:%1/sub").arg(other.port()).toUtf8()}}, {}};
        if (request.target == "/home")
            return Server::Response{301, {{"Location", "/final"}}, {}};
        return text("vless://id@home:1");
    });
    const auto withCredentials = [](QString url) {
        return url.replace(QStringLiteral("://"), QStringLiteral("://user:secret@"));
    };
    const QList<QByteArray> originOnly{"authorization", "x-hwid",         "x-device-os",
                                       "x-ver-os",      "x-device-model", "x-app-version"};

    EXPECT_EQ(fetch(withCredentials(origin.url(QStringLiteral("/away")))).body,
              QStringLiteral("vless://id@elsewhere:1"));
    ASSERT_EQ(other.requests().size(), 1);
    for (const QByteArray& name : originOnly)
        EXPECT_FALSE(other.requests()[0].headers.contains(name)) << name.constData();
    EXPECT_EQ(other.requests()[0].headers.value("user-agent"), "kelmora/test");

    // a redirect within the origin keeps them
    EXPECT_EQ(fetch(withCredentials(origin.url(QStringLiteral("/home")))).body, QStringLiteral("vless://id@home:1"));
    ASSERT_EQ(origin.requests().size(), 3);
    for (const QByteArray& name : originOnly)
        EXPECT_TRUE(origin.requests()[2].headers.contains(name)) << name.constData();
    EXPECT_EQ(origin.requests()[2].target, "/final");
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

    // no redirect from https down to http
    Server plain;
    plain.serve(text("vless://id@host:1"));
    trusted.serve(Server::Response{302, {{"Location", plain.url().toUtf8()}}, {}});
    EXPECT_TRUE(isEmpty(fetch(trusted.url())));
    EXPECT_TRUE(plain.requests().isEmpty());
}

TEST(HttpResponseReaderTest, FramingsAndMalformedAnswers) {
    using State = HttpGet::ResponseReader::State;
    struct Case {
        const char* name;
        QByteArray bytes;
        bool closed; // the connection ended after the bytes
        State state;
        QByteArray body;
    };
    const std::vector<Case> cases{
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef", false, State::Done, "abc"},
        {"chunked with extension and trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\nA\r\n0123456789\r\n0\r\nT: 1\r\n\r\n",
         false, State::Done, "abc0123456789"},
        {"chunked wins over a length",
         "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", false,
         State::Done, "ab"},
        {"informational head first", "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 200 OK\r\n\r\nbody", true,
         State::Done, "body"},
        {"until the end", "HTTP/1.0 200 OK\nX: y\n\nline\n", true, State::Done, "line\n"},
        {"waiting for the end", "HTTP/1.1 200 OK\r\n\r\nbody", false, State::NeedMore, ""},
        {"cut-off length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true, State::Failed, ""},
        {"cut-off chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", true, State::Failed, ""},
        {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n", false, State::Failed,
         ""},
        {"lengths that disagree", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", false,
         State::Failed, ""},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, State::Failed, ""},
        {"length over the limit", "HTTP/1.1 200 OK\r\nContent-Length: 65\r\n\r\n", false, State::Failed, ""},
        {"chunks over the limit", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n41\r\n", false, State::Failed,
         ""},
        {"not http", "SSH-2.0-OpenSSH\r\n\r\n", false, State::Failed, ""},
        {"header without a name", "HTTP/1.1 200 OK\r\n: x\r\n\r\n", false, State::Failed, ""},
        {"no answer", "", true, State::Failed, ""},
        {"informational heads without end", QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(3000), false,
         State::Failed, ""},
    };
    for (const Case& c : cases) {
        // byte by byte, so every framing also meets its pieces split anywhere
        HttpGet::ResponseReader reader(64);
        State state = State::NeedMore;
        for (const char byte : c.bytes)
            state = reader.feed(QByteArray(1, byte));
        if (c.closed)
            state = reader.finish();
        EXPECT_EQ(state, c.state) << c.name;
        if (c.state == State::Done) {
            EXPECT_EQ(reader.answer().body, c.body) << c.name;
        }
    }

    HttpGet::ResponseReader reader(1024);
    ASSERT_EQ(reader.feed("HTTP/1.1 200 OK\r\nA: 1\r\na:  2 \r\nB: x,\r\n y\r\nContent-Length: 0\r\n\r\n"),
              State::Done);
    EXPECT_EQ(reader.answer().headers,
              (HttpGet::Headers{{"A", "1"}, {"a", "2"}, {"B", "x, y"}, {"Content-Length", "0"}}));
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
