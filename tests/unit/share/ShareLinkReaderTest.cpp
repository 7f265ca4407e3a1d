// The hand-written link reader against the QUrl-based one it replaced (reference/QUrlLinkReader): for
// odd links, odd base64 and odd VMess payloads, and for many random variations of them, both give the
// same pieces or the same error. The reader only takes apart by hand what it can prove QUrl would read
// the same way, so any difference here is a link read differently from before.
#include "reference/QUrlLinkReader.h"
#include "singbox/models/outbound/VmessOutbound.h"
#include "singbox/models/shared/ShareLinkUrl.h"
#include "singbox/models/shared/StrictDecoding.h"
#include "utils/Errors.h"

#include <functional>
#include <gtest/gtest.h>
#include <random>

namespace {

// One outcome as text: every piece, or the error.
std::string described(const std::function<ShareLinkUrl()>& parse) {
    try {
        const ShareLinkUrl url = parse();
        QStringList query;
        for (auto it = url.query.cbegin(); it != url.query.cend(); ++it)
            query << it.key() + QLatin1Char('=') + it.value();
        query.sort();
        return QStringLiteral("user-info [%1] host [%2] port %3 fragment [%4] name [%5] query [%6]")
            .arg(url.userInfo, url.host)
            .arg(url.port)
            .arg(url.fragment, url.displayName(), query.join(QLatin1Char('&')))
            .toStdString();
    } catch (const FormatError& e) {
        return "error: " + e.message().toStdString();
    }
}

void expectSameUrl(const QString& link) {
    EXPECT_EQ(described([&] { return ShareLinkUrl::parse(link); }),
              described([&] { return QUrlLinkReader::parse(link); }))
        << link.toStdString();
}

// A value with the type of every member: the parser's unsigned, signed and floating numbers compare
// equal to each other, but are not the same stored value.
std::string typed(const Json& value) {
    std::string text = std::to_string(static_cast<int>(value.type())) + ":";
    if (value.is_object()) {
        for (const auto& [key, member] : value.items())
            text += key + "=" + typed(member) + ";";
        return text;
    }
    if (value.is_array()) {
        for (const Json& item : value)
            text += typed(item) + ";";
        return text;
    }
    return text + value.dump();
}

std::string payloadOf(const std::function<Json()>& decode) {
    try {
        return typed(decode());
    } catch (const FormatError& e) {
        return "error: " + e.message().toStdString();
    }
}

void expectSamePayload(const QString& link) {
    EXPECT_EQ(payloadOf([&] { return VmessOutbound::decodeVmessPayload(link); }),
              payloadOf([&] { return QUrlLinkReader::decodeVmessPayload(link); }))
        << link.toStdString();
}

QString vmessLink(const QByteArray& json) {
    return QStringLiteral("vmess://") + QString::fromLatin1(json.toBase64());
}

std::string bytesOf(const std::optional<QByteArray>& bytes) {
    return bytes ? "[" + bytes->toHex().toStdString() + "]" : "none";
}

// Links of every shape the reader meets, and many it must leave to QUrl.
const char* const oddLinks[] = {
    "vless://u@host.example:443?security=tls&sni=a#name",
    "vless://u@HOST.Example.COM:443",
    "vless://u@host.example.:443",
    "vless://u@.host.example:443",
    "vless://u@host..example:443",
    "vless://u@-host.example:443",
    "vless://u@host-.example:443",
    "vless://u@host_1.example:443",
    "vless://u@xn--d1acufc.xn--p1ai:443",
    "vless://u@XN--d1acufc.example:443",
    "vless://u@xn--invalid-.example:443",
    "vless://u@сервер.рф:443",
    "vless://u@Straße.example:443",
    "vless://u@aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.example:443",
    "vless://u@aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.example:443",
    "vless://u@203.0.113.7:443",
    "vless://u@203.0.113.256:443",
    "vless://u@10.0.0.1",
    "vless://u@0.0.0.0:1",
    "vless://u@255.255.255.255:1",
    "vless://u@01.2.3.4:1",
    "vless://u@1.2.3.04:1",
    "vless://u@1.2.3.4.5:1",
    "vless://u@1.2.3.4.:1",
    "vless://u@1.2..3:1",
    "vless://u@1.2.3.1000:1",
    "vless://u@1.2.3:1",
    "vless://u@a.1.2.3.4:1",
    "ss://YWVzLTEyOC1nY206cGFzcw==@10.1.2.3:8388#ss",
    "vless://u@0x7f.1:443",
    "vless://u@127.1:443",
    "vless://u@0177.0.0.1:443",
    "vless://u@1234:443",
    "vless://u@host.1example:443",
    "vless://u@example.123:443",
    "vless://u@[2001:db8::1]:443",
    "vless://u@[2001:DB8:0:0::1]",
    "vless://u@[2001:db8::1:443",
    "vless://u@[::ffff:1.2.3.4]:8443",
    "vless://u@[fe80::1%25eth0]:443",
    "vless://u@[v1.x]:443",
    "vless://u@host%2Eexample:443",
    "vless://u@ho%41st:443",
    "vless://u@host:",
    "vless://u@host:0",
    "vless://u@host:00443",
    "vless://u@host:65535",
    "vless://u@host:65536",
    "vless://u@host:000000443",
    "vless://u@host:18446744073709551616443",
    "vless://u@host:44a",
    "vless://u@host:-1",
    "vless://u@host::443",
    "vless://u@:443",
    "vless://@host:443",
    "vless://host:443",
    "vless://",
    "vless://?security=tls",
    "vless://#name",
    "vless://u:p@host:443",
    "vless://u:p:q@host:443",
    "vless://u@v@host:443",
    "vless://u%40v@host:443",
    "vless://u%4@host:443",
    "vless://u%zz@host:443",
    "vless://u[1]@host:443",
    "vless://u name@host:443",
    "vless://u|x@host:443",
    "vless://uuid-é@host:443",
    "vless://u@host:443/",
    "vless://u@host:443/path/to?x=1",
    "vless://u@host:443/pa th",
    "vless://u@host:443/p%zz",
    "vless://u@host:443/p\"q",
    "vless://u@host:443?",
    "vless://u@host:443?&&",
    "vless://u@host:443?a",
    "vless://u@host:443?a=&=b&c==d",
    "vless://u@host:443?a=1&a=2",
    "vless://u@host:443?A=1&a=2",
    "vless://u@host:443?path=%2Fws%3Fed%3D2048&host=h",
    "vless://u@host:443?x=a+b%2Bc",
    "vless://u@host:443?x=%D0%A1%D0%B5",
    "vless://u@host:443?x=%D0",
    "vless://u@host:443?x=%ff%fe",
    "vless://u@host:443?x=%",
    "vless://u@host:443?x=%4",
    "vless://u@host:443?x=%4g",
    "vless://u@host:443?x=100%",
    "vless://u@host:443?x=a b|c{d}",
    "vless://u@host:443?x=\"q\"",
    "vless://u@host:443?x=<a>",
    "vless://u@host:443?x=a\\b",
    "vless://u@host:443?x=a^b",
    "vless://u@host:443?x=a`b",
    "vless://u@host:443?x=a\tb",
    "vless://u@host:443?x=a\x7f",
    "vless://u@host:443?x=сервер",
    "vless://u@host:443?x=[1]",
    "vless://u@host:443?x=a?b/c:d@e",
    "vless://u@host:443#",
    "vless://u@host:443#%D0%A1%D0%B5%D1%80%D0%B2%D0%B5%D1%80",
    "vless://u@host:443#a+b",
    "vless://u@host:443#a b|c",
    "vless://u@host:443#100%",
    "vless://u@host:443#%E2%82",
    "vless://u@host:443#a#b",
    "vless://u@host:443#a?b=c",
    "vless://u@host:443#\"",
    "vless://u@host:443#Сервер 1",
    "vless://u@host:443#a\xf0\x9f\x98\x80",
    "vless://u@host:443?x=1#a?y=2",
    "trojan://pa%3Ass@trojan.example:443?security=tls#t",
    "trojan://secret@[2001:db8::2]:8443?type=ws",
    "ss://YWVzLTI1Ni1nY206cGFzcw==@ss.example:8388#SS",
    "ss://YWVz/LTI1@ss.example:8388",
    "ss://2022-blake3-aes-128-gcm:AAEC%3D%3D@ss.example:8388",
    "ss://YWVzLTI1Ni1nY206cGFzcw@ss.example",
    "ss://YWVzLTI1Ni1nY206cGFzcw@",
    "VLESS://u@host:443",
    "vl_ess://u@host:443",
    "1vless://u@host:443",
    "vless:/u@host:443",
    "vless:u@host:443",
    "://u@host:443",
    "",
};

} // namespace

TEST(ShareLinkReaderTest, OddLinksGiveWhatQUrlGave) {
    for (const char* link : oddLinks)
        expectSameUrl(QString::fromUtf8(link));
    // Text that is not UTF-8 from the start: lone surrogates.
    expectSameUrl(QStringLiteral("vless://u@host:443?x=") + QChar(0xd800) + QStringLiteral("#n") + QChar(0xdc00));
    expectSameUrl(QStringLiteral("vless://u") + QChar(0xdfff) + QStringLiteral("@host:443"));
}

TEST(ShareLinkReaderTest, VariedLinksGiveWhatQUrlGave) {
    // Each round changes, inserts or deletes a few characters of one of the links, drawing from the
    // characters that matter to a URL.
    const QString pieces[] = {
        QStringLiteral(":"),       QStringLiteral("@"),    QStringLiteral("/"),    QStringLiteral("?"),
        QStringLiteral("#"),       QStringLiteral("%"),    QStringLiteral("%4"),   QStringLiteral("%41"),
        QStringLiteral("["),       QStringLiteral("]"),    QStringLiteral("."),    QStringLiteral("-"),
        QStringLiteral("_"),       QStringLiteral("X"),    QStringLiteral("xn--"), QStringLiteral("0"),
        QStringLiteral("9"),       QStringLiteral("0x"),   QStringLiteral(" "),    QStringLiteral("|"),
        QStringLiteral("\""),      QStringLiteral("&"),    QStringLiteral("="),    QStringLiteral("+"),
        QStringLiteral("é"),       QStringLiteral("Я"),    QStringLiteral("\t"),   QStringLiteral("::"),
        QStringLiteral("1.2.3.4"), QStringLiteral("65536")};
    std::mt19937 random(20270102);
    const auto pick = [&random](std::size_t count) { return static_cast<std::size_t>(random() % count); };
    for (int round = 0; round < 40000; ++round) {
        QString link = QString::fromUtf8(oddLinks[pick(std::size(oddLinks) - 1)]);
        const int changes = 1 + static_cast<int>(pick(3));
        for (int change = 0; change < changes; ++change) {
            const qsizetype at =
                link.isEmpty() ? 0 : static_cast<qsizetype>(pick(static_cast<std::size_t>(link.size())));
            const QString& piece = pieces[pick(std::size(pieces))];
            switch (pick(3)) {
            case 0:
                link.insert(at, piece);
                break;
            case 1:
                link.replace(at, 1, piece);
                break;
            default:
                link.remove(at, 1);
                break;
            }
        }
        expectSameUrl(link);
        if (HasFailure())
            return;
    }
}

TEST(ShareLinkReaderTest, Base64AsBefore) {
    for (const char* text :
         {"",     "=",        "==",     "====", "YQ==", "YQ=",  "YQ",   "YWI=", "YWJj",     "YW=j",
          "Y===", "YQ==YQ==", "YWJj\n", "YWJ*", "YW J", "-_-_", "+/+/", "YR==", "YWJjZA==", "YWJjZA=A"}) {
        const QString value = QString::fromLatin1(text);
        EXPECT_EQ(bytesOf(StrictDecoding::base64(value)), bytesOf(QUrlLinkReader::base64(value))) << text;
        QString standard = value;
        standard.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
        EXPECT_EQ(bytesOf(StrictDecoding::base64(value, StrictDecoding::Alphabet::StandardOrUrlSafe)),
                  bytesOf(QUrlLinkReader::base64(standard)))
            << text;
    }
    // Every text of up to eight characters drawn from a small alphabet with the edge characters.
    const QString alphabet = QStringLiteral("Aa9+/=-_é");
    std::mt19937 random(4648);
    for (int round = 0; round < 20000; ++round) {
        QString value;
        const int length = static_cast<int>(random() % 9);
        for (int i = 0; i < length; ++i)
            value += alphabet[static_cast<qsizetype>(random() % alphabet.size())];
        ASSERT_EQ(bytesOf(StrictDecoding::base64(value)), bytesOf(QUrlLinkReader::base64(value)))
            << value.toStdString();
    }
}

TEST(ShareLinkReaderTest, VmessPayloadsAsBefore) {
    const char* const payloads[] = {
        R"({"v":"2","ps":"name","add":"vm.example","port":443,"id":"i","aid":"0","net":"ws","tls":"tls"})",
        R"( { "v" : "2" , "port" : "443" } )",
        "{\n\t\"v\":\r\n\"2\"}",
        R"({})",
        R"({ })",
        R"([])",
        R"("text")",
        R"(5)",
        R"({"a":{"b":1}})",
        R"({"a":[1,2]})",
        R"({"a":1,"a":2})",
        R"({"a":"1","a":null})",
        R"({"a":1,})",
        R"({,"a":1})",
        R"({"a" 1})",
        R"({"a":1}x)",
        R"({"a":1} {"b":2})",
        R"({"a":1)",
        R"({"a":)",
        R"({"a")",
        R"({"a)",
        R"({a:1})",
        R"({'a':1})",
        R"({"n":0,"m":-0,"o":7,"p":-7})",
        R"({"n":01})",
        R"({"n":-01})",
        R"({"n":-})",
        R"({"n":+1})",
        R"({"n":1.0})",
        R"({"n":1.})",
        R"({"n":.5})",
        R"({"n":1e3})",
        R"({"n":1E+3})",
        R"({"n":-1e-3})",
        R"({"n":9223372036854775807})",
        R"({"n":9223372036854775808})",
        R"({"n":9999999999999999999})",
        R"({"n":18446744073709551615})",
        R"({"n":18446744073709551616})",
        R"({"n":-999999999999999999})",
        R"({"n":-9223372036854775808})",
        R"({"n":-9223372036854775809})",
        R"({"n":1a})",
        R"({"t":true,"f":false,"z":null})",
        R"({"t":tru})",
        R"({"t":truex})",
        R"({"t":True})",
        R"({"t":nul})",
        R"({"s":"a\"b\\c\/d\be\ff\ng\rh\ti"})",
        R"({"s":"\u0041\u00e9"})",
        R"({"s":"\ud83d\ude00"})",
        R"({"s":"\ud83d"})",
        R"({"s":"\x"})",
        R"({"s":"\)",
        R"({"s\n":"key escape"})",
        R"({"":"empty key"})",
        "{\"s\":\"tab\tinside\"}",
        "{\"s\":\"nul\0inside\"}",
        "{\"ps\":\"\xd0\xa1\xd0\xb5\xd1\x80\xd0\xb2\xd0\xb5\xd1\x80\"}",
        "{\"ps\":\"\xf0\x9f\x98\x80\"}",
        "{\"ps\":\"\xc0\xaf\"}",
        "{\"ps\":\"\xc2\"}",
        "{\"ps\":\"\xe0\x80\xaf\"}",
        "{\"ps\":\"\xe0\xa0\x80\"}",
        "{\"ps\":\"\xed\xa0\x80\"}",
        "{\"ps\":\"\xed\x9f\xbf\"}",
        "{\"ps\":\"\xef\xbf\xbf\"}",
        "{\"ps\":\"\xf0\x8f\xbf\xbf\"}",
        "{\"ps\":\"\xf4\x8f\xbf\xbf\"}",
        "{\"ps\":\"\xf4\x90\x80\x80\"}",
        "{\"ps\":\"\xf5\x80\x80\x80\"}",
        "{\"ps\":\"\xff\"}",
        "{\"ps\":\"\x80\"}",
        "{\"ps\":\"\xe2\x82\"}",
        "{\"ps\":1}\xff",
        "\xef\xbb\xbf{\"v\":\"2\"}",
        R"({"v":"2"}   )",
        R"(   )",
        "",
    };
    for (const char* payload : payloads)
        expectSamePayload(vmessLink(QByteArray(payload)));
    // A NUL inside and the URL-safe alphabet.
    expectSamePayload(vmessLink(QByteArray("{\"s\":\"a\0b\"}", 11)));
    expectSamePayload(
        QStringLiteral("vmess://") +
        QString::fromLatin1(QByteArray(R"({"ps":"??>>","x":"~~~"})").toBase64(QByteArray::Base64UrlEncoding)));
    expectSamePayload(QStringLiteral("vmess://  ") + vmessLink(QByteArray(R"({"v":"2"})")).mid(8) +
                      QStringLiteral("\n"));

    // Random byte changes to a typical payload.
    const QByteArray typical = R"({"v":"2","ps":"Сервер 1","add":"vm.example","port":"443","id":"b831381d",)"
                               R"("aid":0,"net":"ws","path":"/vmess","tls":"tls","allowInsecure":true,"n":null})";
    const char pieces[] = "{}[]\":,\\ -.0123456789eEtfnu\x80\xbf\xc3\xe0\xed\xf0\xf4\xff";
    std::mt19937 random(8259);
    for (int round = 0; round < 20000; ++round) {
        QByteArray payload = typical;
        const int changes = 1 + static_cast<int>(random() % 3);
        for (int change = 0; change < changes; ++change) {
            const auto at = static_cast<qsizetype>(random() % static_cast<unsigned>(payload.size()));
            const char piece = pieces[random() % (sizeof(pieces) - 1)];
            switch (random() % 3) {
            case 0:
                payload.insert(at, piece);
                break;
            case 1:
                payload[at] = piece;
                break;
            default:
                payload.remove(at, 1);
                break;
            }
        }
        expectSamePayload(vmessLink(payload));
        if (HasFailure())
            return;
    }
}
