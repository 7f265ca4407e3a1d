#include "ImportFixture.h"
#include "utils/Utils.h"

#include <gtest/gtest.h>

using Server = LoopbackHttpServer;

namespace {

QString base64(const QString& text) {
    return QString::fromLatin1(text.toUtf8().toBase64());
}

QStringList logLines() {
    QStringList lines;
    for (const QString& line : LogUtil::logs())
        lines.append(line.mid(LogUtil::appPrefix.size()));
    return lines;
}

Server::Response body(const QString& text, QList<QPair<QByteArray, QByteArray>> headers = {}) {
    headers.prepend({"Content-Type", "text/plain"});
    return Server::Response{200, headers, text.toUtf8()};
}

} // namespace

TEST(ImportServiceTest, ContentsAndTheirBase64Forms) {
    const QString three = Links::vless(QStringLiteral("one")) + QStringLiteral("\r\n") +
                          Links::trojan(QStringLiteral("two")) + QStringLiteral("\r\n") +
                          Links::shadowsocks(QStringLiteral("three"));
    struct Case {
        const char* name;
        QString content;
        int expected;
    };
    const QString padded = base64(three);
    QString needsPadding = Links::vless(QStringLiteral("x"));
    while (!base64(needsPadding).endsWith(QLatin1Char('=')))
        needsPadding += QLatin1Char('a');
    const std::vector<Case> cases{
        {"base64 of three links with CRLF", padded, 3},
        {"one extra '='", padded + QStringLiteral("="), 3},
        {"plain links", three, 3},
        {"unpadded base64", base64(needsPadding).remove(QLatin1Char('=')), 0},
        {"wrapped base64", padded.left(40) + QStringLiteral("\n") + padded.mid(40), 0},
        {"only spaces", QStringLiteral("   "), 0},
        {"unsupported scheme", QStringLiteral("hysteria2://pw@host:443#h"), 0},
        {"empty", QString(), 0},
    };
    for (const Case& c : cases) {
        ImportFixture f;
        EXPECT_EQ(f.import(c.content), c.expected) << c.name;
        if (c.expected == 3) {
            EXPECT_EQ(f.remarks(),
                      (QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}));
            EXPECT_EQ(f.selectedRemarks(), QStringLiteral("three")) << c.name;
        }
        if (QString::fromLatin1(c.name) == QLatin1String("only spaces")) {
            EXPECT_TRUE(logLines().isEmpty());
        }
    }
}

TEST(ImportServiceTest, ParserErrorsAreLoggedWithoutCredentials) {
    ImportFixture f;
    const QString broken = QStringLiteral("vless://secret-uuid@host:notaport?pbk=key#x");
    EXPECT_EQ(f.import(broken + QStringLiteral("\n") + Links::trojan(QStringLiteral("ok"))), 1);
    const QStringList lines = logLines();
    ASSERT_FALSE(lines.isEmpty());
    for (const QString& line : lines)
        EXPECT_FALSE(line.contains(QStringLiteral("secret-uuid"))) << line.toStdString();
}

TEST(ImportServiceTest, SubscriptionAddressIsAddedAndDownloaded) {
    Server server;
    server.serve(body(QStringLiteral("#profile-title: Провайдер\n") + Links::vless(QStringLiteral("a")) +
                      QStringLiteral("\n") + Links::trojan(QStringLiteral("b"))));
    ImportFixture f;
    const QString address = server.url(QStringLiteral("/sub#Мой список"));
    EXPECT_EQ(f.import(QStringLiteral("HTTP") + address.mid(4)), 1); // the scheme in any letter case

    const auto subscriptions = f.subscriptions.getSubscriptions();
    ASSERT_EQ(subscriptions.size(), 1u);
    const auto& [id, subscription] = subscriptions[0];
    EXPECT_EQ(subscription.remarks, QStringLiteral("Провайдер")); // renamed from the title
    EXPECT_EQ(f.remarks(id), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(f.selectedRemarks(), QStringLiteral("b")); // a first import selects as links do
    EXPECT_EQ(subscription.lastUpdated, -1);

    // the same address again refreshes the one subscription
    EXPECT_EQ(f.import(subscription.url), 1);
    EXPECT_EQ(f.subscriptions.getSubscriptions().size(), 1u);
    EXPECT_EQ(f.remarks(id).size(), 2);
}

TEST(ImportServiceTest, LinesAreStoredInTheirOrder) {
    Server server;
    server.serve(body(Links::vless(QStringLiteral("a")) + QStringLiteral("\n") + Links::trojan(QStringLiteral("b"))));
    ImportFixture f;
    EXPECT_EQ(f.import(Links::vless(QStringLiteral("before")) + QStringLiteral("\n") + server.url() +
                       QStringLiteral("\n") + Links::shadowsocks(QStringLiteral("after")) + QStringLiteral("\n") +
                       server.url(QStringLiteral("/again"))),
              4);
    const QStringList order = [&f] {
        QStringList names;
        for (const QString& id : f.configs.decodeConfigList())
            names.append(f.configs.decodeConfig(id)->remarks);
        return names;
    }();
    EXPECT_EQ(order, (QStringList{QStringLiteral("before"), QStringLiteral("a"), QStringLiteral("b"),
                                  QStringLiteral("after"), QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(f.selectedRemarks(), QStringLiteral("b")); // the last server of the last line

    // a subscription body with links on both sides of an address keeps all of them
    Server outer;
    outer.serve(body(Links::vless(QStringLiteral("x")) + QStringLiteral("\n") + server.url(QStringLiteral("/inner")) +
                     QStringLiteral("\n") + Links::vless(QStringLiteral("y"))));
    EXPECT_EQ(f.import(outer.url()), 1);
    const QString outerId = f.service.importUrlAsSubscription(outer.url()).first;
    EXPECT_EQ(f.remarks(outerId), (QStringList{QStringLiteral("x"), QStringLiteral("y")}));
}

// The lines of a file are counted one by one while their configurations are stored in batches: the
// counts, the order and the selection are those of importing each line on its own.
TEST(ImportServiceTest, FileLinesAcrossBatches) {
    Server server;
    server.serve(body(Links::vless(QStringLiteral("a")) + QStringLiteral("\n") + Links::trojan(QStringLiteral("b"))));
    QStringList lines;
    QStringList expected;
    for (int i = 0; i < 2500; ++i) {
        lines.append(Links::vless(QStringLiteral("first%1").arg(i)));
        expected.append(QStringLiteral("first%1").arg(i));
    }
    lines.append(server.url());
    expected << QStringLiteral("a") << QStringLiteral("b");
    lines.append(base64(Links::vless(QStringLiteral("c1")) + QStringLiteral("\r\n") +
                        Links::trojan(QStringLiteral("c2")) + QStringLiteral("\n") +
                        Links::shadowsocks(QStringLiteral("c3"))));
    expected << QStringLiteral("c1") << QStringLiteral("c2") << QStringLiteral("c3");
    lines << QStringLiteral("not a link") << QString() << QStringLiteral("vmess://not-base64!!");
    for (int i = 0; i < 2000; ++i) {
        lines.append(QStringLiteral("  ") + Links::trojan(QStringLiteral("then%1").arg(i)));
        expected.append(QStringLiteral("then%1").arg(i));
    }

    ImportFixture f;
    EXPECT_EQ(QCoro::waitFor(f.service.importLines(lines)), 2500 + 1 + 3 + 2000);
    QStringList stored;
    for (const QString& id : f.configs.decodeConfigList())
        stored.append(f.configs.decodeConfig(id)->remarks);
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(f.selectedRemarks(), QStringLiteral("then1999"));
    qsizetype entries = 0;
    for (const QString& key : f.temp.store().keys())
        entries += key.startsWith(ConfigsManager::entryPrefix) ? 1 : 0;
    EXPECT_EQ(entries, expected.size());
    EXPECT_EQ(QCoro::waitFor(f.service.importLines({})), 0);
}

TEST(ImportServiceTest, UpdateResultsAndWhatAFailureKeeps) {
    ImportFixture f;
    EXPECT_EQ(QCoro::waitFor(f.service.updateSubs()), -1);

    Server good;
    good.serve(body(Links::vless(QStringLiteral("new"))));
    Server failing;
    failing.serve(Server::Response{404, {}, Links::vless(QStringLiteral("error page")).toUtf8()});
    Server junk;
    junk.serve(body(QStringLiteral("<p>maintenance</p>\nnot a link")));

    const auto add = [&f](const QString& url) {
        const QString id = f.subscriptions.encodeSubscription(QString(), Subscription{QStringLiteral("s"), url});
        Configuration old = *ImportService::createConfigFromUrl(Links::trojan(QStringLiteral("old")));
        old.subscriptionId = id;
        f.configs.encodeConfig(QString(), old);
        return id;
    };
    const QString goodId = add(good.url());
    const QString failingId = add(failing.url());
    const QString junkId = add(junk.url());

    EXPECT_EQ(QCoro::waitFor(f.service.updateSubs()), 0); // good and junk gave 1, failing gave 0
    EXPECT_EQ(f.remarks(goodId), QStringList{QStringLiteral("new")});
    EXPECT_EQ(f.remarks(failingId), QStringList{QStringLiteral("old")}); // an error page is no content
    EXPECT_EQ(f.subscriptions.decodeSubscription(failingId)->lastUpdated, -1);
    EXPECT_EQ(f.remarks(junkId), QStringList{QStringLiteral("old")}); // no usable line: nothing lost
    EXPECT_GT(f.subscriptions.decodeSubscription(goodId)->lastUpdated, 0);

    failing.serve(body(Links::vless(QStringLiteral("back"))));
    EXPECT_EQ(QCoro::waitFor(f.service.updateSubs()), 1);
}

TEST(ImportServiceTest, UpdateKeepsTheUsersSelection) {
    Server server;
    server.serve(body(Links::trojan(QStringLiteral("first")) + QStringLiteral("\n") +
                      Links::trojan(QStringLiteral("second"), QStringLiteral("other"))));
    ImportFixture f;
    ASSERT_EQ(f.import(server.url()), 1);
    const QString subId = f.subscriptions.getSubscriptions()[0].first;

    // a stand-alone selection is not taken away by an update
    f.import(Links::vless(QStringLiteral("mine")));
    ASSERT_EQ(f.selectedRemarks(), QStringLiteral("mine"));
    EXPECT_EQ(QCoro::waitFor(f.service.updateSub(subId)), 1);
    EXPECT_EQ(f.selectedRemarks(), QStringLiteral("mine"));

    // a selected server of the subscription moves to its new record
    f.configs.setSelectedConfig(f.configs.getSubConfigurations(subId)[0].first);
    ASSERT_EQ(f.selectedRemarks(), QStringLiteral("first"));
    server.serve(body(Links::trojan(QStringLiteral("second"), QStringLiteral("other")) + QStringLiteral("\n") +
                      Links::trojan(QStringLiteral("first-renamed"))));
    EXPECT_EQ(QCoro::waitFor(f.service.updateSub(subId)), 1);
    EXPECT_EQ(f.selectedRemarks(), QStringLiteral("first-renamed"));

    // and is cleared when the server is gone
    server.serve(body(Links::trojan(QStringLiteral("only"), QStringLiteral("third"))));
    EXPECT_EQ(QCoro::waitFor(f.service.updateSub(subId)), 1);
    EXPECT_EQ(f.configs.getSelectedConfig(), std::nullopt);
}

// A long body is read on several threads: what is stored and selected, and what is logged, still
// follows the order of its lines.
TEST(ImportServiceTest, ALongBodyKeepsTheOrderOfItsLines) {
    const QString unnamedVmess =
        QStringLiteral("vmess://") + QByteArray(R"({"v":"2","add":"a","port":1,"id":"i","ps":5})").toBase64();
    const auto bodyOf = [](const QMap<int, QString>& special, const QString& prefix, QStringList& expected) {
        QStringList lines;
        expected.clear();
        for (int i = 0; i < 3000; ++i) {
            if (special.contains(i)) {
                lines.append(special[i]);
            } else {
                lines.append(Links::trojan(prefix + QString::number(i), QStringLiteral("p%1").arg(i)));
                expected.append(prefix + QString::number(i));
            }
        }
        return lines.join(QLatin1Char('\n'));
    };
    QStringList expected;
    Server server;
    server.serve(body(bodyOf({{700, QStringLiteral("vless://secret-uuid@host:notaport#bad")},
                              {1500, unnamedVmess},
                              {2200, QStringLiteral("vmess://not-base64!!")}},
                             QStringLiteral("s"), expected)));
    expected.insert(1499, QStringLiteral("VMESS Config"));
    ImportFixture f;
    ASSERT_EQ(f.import(server.url()), 1);
    const QString subId = f.subscriptions.getSubscriptions()[0].first;
    EXPECT_EQ(f.remarks(subId), expected);
    EXPECT_EQ(f.selectedRemarks(), QStringLiteral("s2999"));
    // each record is stored exactly as the writer of one configuration writes it
    for (const QString& id : f.configs.decodeConfigList()) {
        ASSERT_EQ(f.temp.store().getString(ConfigsManager::entryPrefix + id), f.configs.decodeConfig(id)->toJsonText())
            << id.toStdString();
    }
    QStringList notices = logLines();
    notices.removeIf([](const QString& line) { return !line.contains(QStringLiteral("Ошибка")); });
    ASSERT_EQ(notices.size(), 3) << notices.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(notices[0].contains(QStringLiteral("Ошибка импорта конфигурации: ")) &&
                notices[0].contains(QStringLiteral("port")))
        << notices[0].toStdString();
    EXPECT_EQ(notices[1], QStringLiteral("Ошибка при обработке VMESS URL: \"ps\" is not a text"));
    EXPECT_TRUE(notices[2].contains(QStringLiteral("Ошибка импорта конфигурации: Invalid VMESS URL")))
        << notices[2].toStdString();

    // the selected server moves to its first new record, however far down the body it comes
    f.configs.setSelectedConfig(f.configs.getSubConfigurations(subId)[100].first);
    ASSERT_EQ(f.selectedRemarks(), QStringLiteral("s100"));
    server.serve(body(bodyOf({{1800, Links::trojan(QStringLiteral("again-first"), QStringLiteral("p100"))},
                              {2600, Links::trojan(QStringLiteral("again-second"), QStringLiteral("p100"))},
                              {100, QString()}},
                             QStringLiteral("n"), expected)));
    EXPECT_EQ(QCoro::waitFor(f.service.updateSub(subId)), 1);
    EXPECT_EQ(f.remarks(subId).size(), 2999);
    EXPECT_EQ(f.selectedRemarks(), QStringLiteral("again-first"));
}

TEST(ImportServiceTest, ASubscriptionListingItselfIsNotFollowedAgain) {
    Server server;
    ImportFixture f;
    server.setHandler([&server](const Server::Request&) {
        return body(server.url(QStringLiteral("/loop")) + QStringLiteral("\n") + Links::vless(QStringLiteral("v")));
    });
    EXPECT_EQ(f.import(server.url(QStringLiteral("/loop"))), 1);
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_TRUE(logLines().join(QLatin1Char('\n')).contains(QStringLiteral("not following it again")));
}

TEST(ImportServiceTest, ProviderInformation) {
    QString status = QStringLiteral("ACTIVATED");
    const auto answer = [&status](const Server::Request& request) {
        if (!request.target.startsWith("/domainInfo/example.com") && !request.target.startsWith("/domainInfo/id/"))
            return body(QStringLiteral("{\"domainInfo\": null}"));
        return body(QStringLiteral("{\"domainInfo\": {\"id\": \"p1\", \"name\": \"Example VPN\", \"domain\": "
                                   "\"example.com\", \"img_url\": \"\", \"support_url\": null, \"site_url\": null, "
                                   "\"status\": \"%1\"}}")
                        .arg(status));
    };
    ImportFixture f;
    // a plain-http service would see every looked-up domain in clear: it is not asked
    Server plain;
    plain.setHandler(answer);
    f.settings.setValue(QStringLiteral("pref_provider_info_url"), QVariant(plain.url(QString())));
    EXPECT_EQ(f.import(Links::vless(QStringLiteral("plain"), QStringLiteral("a.example.com"))), 1);
    EXPECT_TRUE(plain.requests().isEmpty());
    EXPECT_TRUE(f.subscriptions.decodeSubList().isEmpty());
    f.configs.removeConfigs();

    Server::trustTestAuthority();
    Server provider(Server::Tls::Trusted);
    provider.setHandler(answer);
    f.settings.setValue(QStringLiteral("pref_provider_info_url"), QVariant(provider.url(QString())));

    // links of a known provider are attached to its subscription; one lookup per domain
    EXPECT_EQ(f.import(Links::vless(QStringLiteral("a"), QStringLiteral("a.example.com")) + QStringLiteral("\n") +
                       Links::vless(QStringLiteral("b"), QStringLiteral("b.example.com")) + QStringLiteral("\n") +
                       Links::trojan(QStringLiteral("c"))),
              3);
    EXPECT_EQ(provider.requests().size(), 2); // example.com and example.org
    const auto subscriptions = f.subscriptions.decodeSubscriptions();
    ASSERT_EQ(subscriptions.size(), 1u);
    EXPECT_EQ(subscriptions[0].second.url, QStringLiteral("https://example.com"));
    EXPECT_EQ(subscriptions[0].second.remarks, QStringLiteral("example.com"));
    EXPECT_EQ(f.remarks(subscriptions[0].first), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(f.remarks(), QStringList{QStringLiteral("c")});

    // a blocked provider is stored and not downloaded
    Server content;
    content.serve(body(Links::vless(QStringLiteral("new"))));
    Subscription subscription{QStringLiteral("s"), content.url()};
    subscription.domainInfo = subscriptions[0].second.domainInfo;
    const QString id = f.subscriptions.encodeSubscription(QString(), subscription);
    status = QStringLiteral("BLOCKED");
    EXPECT_EQ(QCoro::waitFor(f.service.updateSub(id)), 1);
    EXPECT_TRUE(content.requests().isEmpty());
    EXPECT_EQ(f.subscriptions.decodeSubscription(id)->domainInfo->status, EDomainStatus::BLOCKED);
}

TEST(ImportServiceTest, SecondLevelDomain) {
    EXPECT_EQ(ImportService::getSecondLevelDomain(QStringLiteral("a.b.example.com")), QStringLiteral("example.com"));
    EXPECT_EQ(ImportService::getSecondLevelDomain(QStringLiteral("localhost")), QStringLiteral("localhost"));
    EXPECT_EQ(ImportService::getSecondLevelDomain(QStringLiteral("10.1.2.3")), QStringLiteral("2.3"));
}
