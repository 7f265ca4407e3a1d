#include "utils/LogRedaction.h"

#include <gtest/gtest.h>

TEST(LogRedactionTest, CredentialsAreHidden) {
    struct Case {
        const char* link;
        const char* shown;
    };
    for (const Case c : {
             Case{"vless://b831381d-6324-4d53-ad4f-8cda48b30811@host.com:443?security=tls&pbk=abc#name",
                  "vless://***@host.com:443?security=tls&pbk=***#name"},
             Case{"vmess://eyJhZGQiOiJob3N0In0=", "vmess://***"},
             Case{"https://user:pass@sub.example.com/api/sub/8f3a9c2b7d1e4f60?token=xyz&flag=1",
                  "https://***@sub.example.com/api/sub/***?token=***&flag=1"},
             Case{"https://example.com/sub", "https://example.com/sub"},
             Case{"kelmora://import/ss://YWVzOnBhc3M@1.2.3.4:8388#x", "kelmora://import/ss://***@1.2.3.4:8388#x"},
         }) {
        EXPECT_EQ(LogRedaction::redactLink(QString::fromLatin1(c.link)), QString::fromLatin1(c.shown)) << c.link;
    }
    EXPECT_EQ(LogRedaction::redactText(QStringLiteral("Invalid port in trojan://secret@h:x, giving up")),
              QStringLiteral("Invalid port in trojan://***@h:x, giving up"));
}
