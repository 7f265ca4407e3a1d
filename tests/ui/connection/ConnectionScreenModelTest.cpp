#include "ConnectionFixture.h"
#include "ConnectionScreenModel.h"
#include "QrCodes.h"
#include "subscription/SubscriptionUpdater.h"

#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct ScreenFixture : ImportFixture {
    SlowConnection connection;
    SubscriptionUpdater updater{service, settings};
    ConnectionScreenModel model{
        ConnectionScreenModel::Services{configs, subscriptions, service, connection, settings, &updater, nullptr}, 0};
    QStringList events;

    ScreenFixture() {
        QObject::connect(&model, &ConnectionScreenModel::notice, [this](const QString& text) { events << text; });
        QObject::connect(&model, &ConnectionScreenModel::loadingChanged, [this](bool shown) {
            events << (shown ? QStringLiteral("loading") : QStringLiteral("loaded"));
        });
    }

    QString addConfig(const QString& name, const QString& subscriptionId = QString()) {
        return configs.encodeConfig(QString(), Records::configuration(Records::vless(name, subscriptionId)));
    }
    QString addSubscription(const QString& name, const QString& url, bool withProvider = false) {
        Subscription subscription;
        subscription.remarks = name;
        subscription.url = url;
        if (withProvider)
            subscription.domainInfo = DomainInfo{QStringLiteral("p1"),
                                                 QStringLiteral("Provider"),
                                                 QStringLiteral("provider.example"),
                                                 QString(),
                                                 {},
                                                 {}};
        return subscriptions.encodeSubscription(QString(), subscription);
    }

    // The rows as "kind:text", text being the remarks of a configuration or a subscription's title.
    QStringList rows() {
        QStringList list;
        ConnectionRows* rows = model.rows();
        for (int i = 0; i < rows->rowCount(); ++i) {
            const QModelIndex index = rows->index(i);
            const QString kind = index.data(ConnectionRows::KindRole).toString();
            QString text;
            if (kind == QLatin1String("config"))
                text = index.data(ConnectionRows::RemarksRole).toString();
            else if (kind == QLatin1String("subscription"))
                text = index.data(ConnectionRows::TitleRole).toString();
            list << (text.isEmpty() ? kind : kind + QLatin1Char(':') + text);
        }
        return list;
    }

    void waitFor(const QString& event) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return events.contains(event); }, 10000)) << events.join('|').toStdString();
    }
};

} // namespace

TEST(ConnectionScreenModelTest, FormatDuration) {
    const std::vector<std::pair<qint64, QString>> cases{{0, "00:00:00"},       {59, "00:00:59"},
                                                        {3665, "01:01:05"},    {86399, "23:59:59"},
                                                        {360000, "100:00:00"}, {363661, "101:01:01"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(ConnectionScreenModel::formatDuration(seconds), text) << seconds;
}

// Until the lists are read, the lists and the button say so, and a click on the button does nothing.
TEST(ConnectionScreenModelTest, ListsAndButtonSayLoadingUntilTheListsAreRead) {
    ScreenFixture f;
    f.addConfig(QStringLiteral("a"));
    EXPECT_EQ(f.rows(), (QStringList{"configsTitle", "loading", "configsEnd"}));
    EXPECT_EQ(f.model.buttonState(), "loading");
    EXPECT_EQ(f.model.buttonIcon(), "hourglass_empty");
    EXPECT_EQ(f.model.buttonColor(), QColor(0x727272));
    f.model.toggleConnection();
    EXPECT_FALSE(f.model.isConnecting());
    processEvents(); // whatever the click queued has run
    EXPECT_EQ(f.connection.toggles, 0);

    QSignalSpy changes(&f.model, &ConnectionScreenModel::connectionChanged);
    f.model.loadFirst();
    EXPECT_EQ(f.rows(), (QStringList{"configsTitle", "config:a", "configsEnd"}));
    EXPECT_EQ(f.model.buttonState(), "ready");
    EXPECT_GE(changes.count(), 1);

    // Only the first read: later reloads come from imports, updates and the editor.
    f.addConfig(QStringLiteral("b"));
    f.model.loadFirst();
    EXPECT_EQ(f.rows().size(), 3);
}

// A first read that fails (a damaged record) shows empty lists, and the button works again.
TEST(ConnectionScreenModelTest, AFailedFirstReadEndsTheLoadingState) {
    ScreenFixture f;
    const QString id = f.addConfig(QStringLiteral("a"));
    f.temp.store().setString(ConfigsManager::entryPrefix + id, QStringLiteral("{\"remarks\":\"a\""));
    f.model.loadData();
    EXPECT_EQ(f.rows(), (QStringList{"configsTitle", "configsEnd"}));
    EXPECT_EQ(f.model.buttonState(), "ready");
}

TEST(ConnectionScreenModelTest, ButtonStatusAndTimeFollowSelectionAndConnection) {
    ScreenFixture f;
    f.model.loadData();
    EXPECT_EQ(f.model.buttonState(), "none");
    EXPECT_EQ(f.model.buttonColor(), QColor(0x727272));
    EXPECT_EQ(f.model.statusText(), "Не подключено");
    EXPECT_EQ(f.model.elapsedText(), "00:00:00");

    QSignalSpy changes(&f.model, &ConnectionScreenModel::connectionChanged);
    f.addConfig(QStringLiteral("a")); // a new configuration becomes the selected one
    EXPECT_GE(changes.count(), 1);
    EXPECT_EQ(f.model.buttonState(), "ready");
    EXPECT_EQ(f.model.buttonIcon(), "power_settings_new");
    EXPECT_EQ(f.model.buttonColor(), QColor(0x1A7BFF));

    f.model.setDuration(3665);
    EXPECT_EQ(f.model.elapsedText(), "00:00:00") << "not connected";
    f.model.toggleConnection();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.model.isConnected() && !f.model.isConnecting(); }, 5000));
    EXPECT_EQ(f.model.buttonState(), "connected");
    EXPECT_EQ(f.model.buttonIcon(), "pause_circle");
    EXPECT_EQ(f.model.buttonColor(), QColor(0x00ED44));
    EXPECT_EQ(f.model.statusText(), "Подключено");
    EXPECT_EQ(f.model.elapsedText(), "01:01:05");

    // Nothing selected wins over the connected state.
    f.configs.removeSelectedConfig();
    EXPECT_EQ(f.model.buttonState(), "none");
}

TEST(ConnectionScreenModelTest, TwoQuickClicksStartOneConnection) {
    ScreenFixture f;
    f.addConfig(QStringLiteral("a"));
    f.model.loadData();
    f.model.toggleConnection();
    EXPECT_TRUE(f.model.isConnecting());
    f.model.toggleConnection();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.model.isConnecting(); }, 5000));
    processEvents(); // a second toggle, had the click queued one, has run
    EXPECT_EQ(f.connection.toggles, 1);
    EXPECT_TRUE(f.model.isConnected());
}

TEST(ConnectionScreenModelTest, ListsPlaceSubscriptionsAroundTheConfigurationsCard) {
    ScreenFixture f;
    f.model.loadData();
    EXPECT_EQ(f.rows(), (QStringList{"configsTitle", "configsEnd"})) << "empty profile";
    EXPECT_FALSE(f.model.rows()->index(0).data(ConnectionRows::HasConfigsRole).toBool());

    const QString plain = f.addSubscription(QStringLiteral("Plain"), QStringLiteral("https://plain.example/s"));
    f.addSubscription(QStringLiteral("Plus"), QStringLiteral("https://plus.example/s"), true);
    f.addConfig(QStringLiteral("alone-1"));
    f.addConfig(QStringLiteral("of-plain"), plain);
    f.addConfig(QStringLiteral("alone-2"));
    EXPECT_EQ(f.rows().size(), 2) << "lists change only on reload";
    f.model.loadData();
    EXPECT_EQ(f.rows(), (QStringList{"subscription:Provider", "subscriptionEnd", "configsTitle", "config:alone-1",
                                     "config:alone-2", "configsEnd", "subscription:Plain", "config:of-plain",
                                     "subscriptionEnd"}));
    EXPECT_EQ(f.model.rows()->configurationCount(), 2);

    // Gaining provider information moves a subscription above the card at the next reload.
    Subscription record = *f.subscriptions.decodeSubscription(plain);
    record.domainInfo =
        DomainInfo{QStringLiteral("p2"), QStringLiteral("Second"), QStringLiteral("second.example"), QString(), {}, {}};
    f.subscriptions.encodeSubscription(plain, record);
    emit f.updater.updateCounterChanged(1); // an automatic update finished
    const QStringList rows = f.rows();
    EXPECT_LT(rows.indexOf("config:of-plain"), rows.indexOf("configsTitle"));
    EXPECT_EQ(rows.last(), "configsEnd");
}

// A card sorted by delay: fastest first, then failures, then untested rows, each group in list order; the
// order holds after a reload, the other cards keep theirs, and the lines between rows follow the places.
TEST(ConnectionScreenModelTest, ACardSortedByDelayKeepsThatOrderAcrossReloads) {
    ScreenFixture f;
    const QString sub = f.addSubscription(QStringLiteral("Plain"), QStringLiteral("https://plain.example/s"));
    const QString slow = f.addConfig(QStringLiteral("slow"));
    const QString untested = f.addConfig(QStringLiteral("untested"));
    const QString fast = f.addConfig(QStringLiteral("fast"));
    const QString failed = f.addConfig(QStringLiteral("failed"));
    f.addConfig(QStringLiteral("sub-b"), sub);
    f.addConfig(QStringLiteral("sub-a"), sub);
    const QHash<QString, qint64> ranks{{slow, 900}, {fast, 40}, {failed, qint64(1) << 40}};
    ConnectionRows* rows = f.model.rows();
    rows->setRank([&](const QString& id) { return ranks.value(id, qint64(1) << 41); });
    f.model.loadData();
    EXPECT_EQ(rows->configIds().size(), 6);
    EXPECT_EQ(rows->cardConfigIds(QString()), (QStringList{slow, untested, fast, failed}));

    rows->sortCard(QString());
    const QStringList sorted{"configsTitle", "config:fast",        "config:slow",  "config:failed", "config:untested",
                             "configsEnd",   "subscription:Plain", "config:sub-b", "config:sub-a",  "subscriptionEnd"};
    EXPECT_EQ(f.rows(), sorted);
    EXPECT_EQ(rows->cardConfigIds(QString()), (QStringList{fast, slow, failed, untested}));
    EXPECT_EQ(rows->rowOf(fast), 1);
    EXPECT_FALSE(rows->index(1).data(ConnectionRows::DividerRole).toBool());
    EXPECT_TRUE(rows->index(2).data(ConnectionRows::DividerRole).toBool());
    f.model.loadData();
    EXPECT_EQ(f.rows(), sorted);
}

TEST(ConnectionScreenModelTest, RowClickSelectsAndRedrawsTwoRows) {
    ScreenFixture f;
    const QString first = f.addConfig(QStringLiteral("a"));
    const QString second = f.addConfig(QStringLiteral("b"));
    f.model.loadData();
    ConnectionRows* rows = f.model.rows();
    EXPECT_TRUE(rows->index(rows->rowOf(second)).data(ConnectionRows::SelectedRole).toBool());

    QSignalSpy redraws(rows, &ConnectionRows::dataChanged);
    f.model.selectConfig(first);
    EXPECT_EQ(f.configs.getSelectedConfig(), first);
    EXPECT_TRUE(rows->index(rows->rowOf(first)).data(ConnectionRows::SelectedRole).toBool());
    EXPECT_FALSE(rows->index(rows->rowOf(second)).data(ConnectionRows::SelectedRole).toBool());
    EXPECT_EQ(redraws.count(), 2);
}

TEST(ConnectionScreenModelTest, UpdateSubsNoticesByResult) {
    LoopbackHttpServer good;
    good.serve({200, {}, Links::vless(QStringLiteral("fresh")).toUtf8()});
    LoopbackHttpServer bad;
    bad.serve({404, {}, {}});

    ScreenFixture none;
    none.model.updateSubs();
    none.waitFor(QStringLiteral("Ошибка"));
    EXPECT_EQ(none.events, (QStringList{"loading", "loaded", "Ошибка"})) << "no subscriptions gives -1";

    ScreenFixture all;
    all.addSubscription(QStringLiteral("S"), good.url(QStringLiteral("/s")));
    all.model.updateSubs();
    all.waitFor(QStringLiteral("Все подписки обновлены успешно"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return all.rows().contains("config:fresh"); }, 5000)) << "reloaded";

    ScreenFixture some;
    some.addSubscription(QStringLiteral("S"), good.url(QStringLiteral("/s")));
    some.addSubscription(QStringLiteral("T"), bad.url(QStringLiteral("/t")));
    some.model.updateSubs();
    some.waitFor(QStringLiteral("Не все подписки обновлены успешно"));
}

TEST(ConnectionScreenModelTest, ClearDataAsksFirst) {
    ScreenFixture f;
    const QString sub = f.addSubscription(QStringLiteral("S"), QStringLiteral("https://s.example/"));
    f.addConfig(QStringLiteral("of-sub"), sub);
    f.addConfig(QStringLiteral("alone"));
    f.settings.setVpnDns(QStringLiteral("1.1.1.1"));
    f.model.loadData();
    const QStringList before = f.rows();

    QSignalSpy asked(&f.model, &ConnectionScreenModel::confirmationRequested);
    f.model.clearData();
    ASSERT_EQ(asked.count(), 1);
    EXPECT_EQ(asked.at(0).at(0).toString(), "Вы точно хотите всё удалить?");
    f.model.answer(false); // "Отмена"
    EXPECT_EQ(f.rows(), before);
    EXPECT_EQ(f.configs.decodeConfigList().size(), 2);
    EXPECT_EQ(f.subscriptions.decodeSubList().size(), 1);

    f.model.clearData();
    f.model.answer(true);
    EXPECT_EQ(f.rows(), (QStringList{"configsTitle", "configsEnd"}));
    EXPECT_TRUE(f.configs.decodeConfigList().isEmpty());
    EXPECT_TRUE(f.subscriptions.decodeSubList().isEmpty());
    EXPECT_EQ(f.model.buttonState(), "none");
    EXPECT_EQ(f.settings.getVpnDns(), "1.1.1.1") << "settings stay";
    EXPECT_EQ(f.events, (QStringList{"loading", "loaded"}));

    f.model.answer(true); // a late second answer does nothing
    EXPECT_EQ(f.events.size(), 2);
}

TEST(ConnectionScreenModelTest, SubscriptionCardUpdate) {
    LoopbackHttpServer server;
    server.serve({200, {}, Links::trojan(QStringLiteral("card")).toUtf8()});
    ScreenFixture f;
    const QString sub = f.addSubscription(QStringLiteral("S"), server.url(QStringLiteral("/s")));
    f.model.updateSub(sub);
    f.waitFor(QStringLiteral("Успешно"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.rows().contains("config:card"); }, 5000));
    EXPECT_EQ(f.events, (QStringList{"loading", "loaded", "Успешно"}));

    f.events.clear();
    f.model.updateSub(QStringLiteral("missing"));
    f.waitFor(QStringLiteral("Ошибка"));
    EXPECT_EQ(f.events, (QStringList{"loading", "loaded", "Ошибка"}));
}

TEST(ConnectionScreenModelTest, ManualInputGoesThroughTheDialog) {
    ScreenFixture f;
    QObject::connect(
        &f.model, &ConnectionScreenModel::textRequested, &f.model,
        [&] { f.model.answerText(true, Links::vless(QStringLiteral("typed"))); }, Qt::QueuedConnection);
    f.model.importManually();
    f.waitFor(QStringLiteral("Успешно"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.rows().contains("config:typed"); }, 5000));
}

// The file dialog answers with a URL; the path handed on is the local one, a Windows drive path included.
TEST(ConnectionScreenModelTest, TheChosenFileUrlBecomesALocalPath) {
    ScreenFixture fixture;
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("file:///home/user/my%20links.txt"), QStringLiteral("/home/user/my links.txt")},
#ifdef Q_OS_WIN
        {QStringLiteral("file:///C:/Users/%D0%AF/links.txt"), QStringLiteral("C:/Users/Я/links.txt")},
#else
        {QStringLiteral("file:///home/%D0%AF/links.txt"), QStringLiteral("/home/Я/links.txt")},
#endif
        {QStringLiteral("/plain/path.txt"), QStringLiteral("/plain/path.txt")},
    };
    for (const auto& [answer, path] : cases) {
        QSignalSpy answered(&fixture.model, &ConnectionScreenModel::fileAnswered);
        fixture.model.answerFile(true, answer);
        ASSERT_EQ(answered.size(), 1);
        EXPECT_EQ(answered.at(0).at(1).toString(), path) << answer.toStdString();
    }
}

// A code drawn by the share dialog's drawing is read back exactly, whatever its length and script, and
// every code in a picture is found.
TEST(ConnectionScreenModelTest, QrCodesAreReadBackAsDrawn) {
    const QString longLink = QStringLiteral("vless://u@h:1?type=ws&path=/") + QString(900, QLatin1Char('a'));
    const QStringList texts{QStringLiteral("trojan://secret@127.0.0.1:443#One"),
                            QStringLiteral("ss://YWVzLTI1Ni1nY206cA==@h:1#%D0%98%D0%BC%D1%8F Имя ✓"), longLink};
    for (const QString& text : texts) {
        const QImage picture = QrCodes::image(text, 3);
        ASSERT_FALSE(picture.isNull()) << text.toStdString();
        EXPECT_EQ(QrCodes::read(picture), QStringList{text});
    }
    EXPECT_TRUE(QrCodes::image(QString(8000, QLatin1Char('x')), 1).isNull()) << "too long for a QR code";

    const QImage first = QrCodes::image(texts[0], 4);
    const QImage second = QrCodes::image(texts[1], 4);
    QImage both(first.width() + second.width(), std::max(first.height(), second.height()), QImage::Format_Grayscale8);
    both.fill(Qt::white);
    for (int y = 0; y < first.height(); ++y)
        std::copy_n(first.constScanLine(y), first.width(), both.scanLine(y));
    for (int y = 0; y < second.height(); ++y)
        std::copy_n(second.constScanLine(y), second.width(), both.scanLine(y) + first.width());
    QStringList found = QrCodes::read(both);
    found.sort();
    QStringList expected{texts[0], texts[1]};
    expected.sort();
    EXPECT_EQ(found, expected);
}

// The QR import from a picture file: the link of the code becomes a configuration through the import's
// common step; a picture without a code, or a file that is no picture, gives its own notice.
TEST(ConnectionScreenModelTest, QrImportFromAPictureFile) {
    ScreenFixture f;
    QTemporaryDir folder;
    const QString code = folder.filePath(QStringLiteral("code.png"));
    ASSERT_TRUE(QrCodes::image(QStringLiteral("trojan://secret@127.0.0.1:443#From%20QR"), 4).save(code));
    f.model.importQrFile(QUrl::fromLocalFile(code).toString());
    f.waitFor(QStringLiteral("Успешно"));
    EXPECT_EQ(f.events.first(), QStringLiteral("loading"));
    const QStringList ids = f.configs.decodeConfigList();
    ASSERT_EQ(ids.size(), 1);
    EXPECT_EQ(f.configs.decodeConfig(ids[0])->remarks, QStringLiteral("From QR"));

    QImage blank(200, 200, QImage::Format_Grayscale8);
    blank.fill(Qt::white);
    const QString empty = folder.filePath(QStringLiteral("empty.png"));
    ASSERT_TRUE(blank.save(empty));
    f.events.clear();
    f.model.importQrFile(empty);
    EXPECT_EQ(f.events, QStringList{QStringLiteral("В изображении не найден QR-код")});

    QFile text(folder.filePath(QStringLiteral("links.png")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("trojan://secret@127.0.0.1:443#Text\n");
    text.close();
    f.events.clear();
    f.model.importQrFile(text.fileName());
    EXPECT_EQ(f.events, QStringList{QStringLiteral("Не удалось прочитать изображение")});
    EXPECT_EQ(f.configs.decodeConfigList().size(), 1);
}
