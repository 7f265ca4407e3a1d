// Import links in the real program on a virtual X server: the question names exactly what the import then
// stores, however the payload's base64 is padded; an address that holds the word "wakeup" is imported like
// any other; the first instance's own link waits for its connection screen; and a link too long to hand over is
// refused by the second start itself, with a line that says so.
#include "ProgramTest.h"
#include "services/SingleInstanceChannel.h"
#include "storage/ConfigsManager.h"
#include "storage/PreferencesStore.h"

#include <QTest>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

class ImportLinkWindowTest : public ProgramTest {
protected:
    ImportLinkWindowTest() : ProgramTest(QStringLiteral(KELMORA_PROGRAM)) {}

    void SetUp() override {
        ProgramTest::SetUp();
        if (!startXvfb(900))
            GTEST_SKIP() << "needs Xvfb and xdotool";
    }

    void startWindow(const QStringList& arguments = {}) {
        startFirst({}, arguments);
        ASSERT_TRUE(waitForItem(named(QStringLiteral("connectButton")))) << firstOutput().toStdString();
        ASSERT_TRUE(waitUntilGone(named(QStringLiteral("listsLoading")), 60000)) << firstOutput().toStdString();
    }

    // Hands the link over, answers "Да" and waits for the notice; gives the names the question listed.
    QStringList importThroughSecondStart(const QString& payload) {
        EXPECT_TRUE(waitUntilGone(saying(QStringLiteral("Успешно"))));
        EXPECT_TRUE(waitUntilGone(saying(QStringLiteral("Ошибка"))));
        EXPECT_EQ(runSecond({QStringLiteral("kelmora://import/") + payload}), 0);
        return answerYes();
    }

    // Answers the import question with "Да" and waits for the notice; gives the names it listed.
    QStringList answerYes() {
        const std::optional<QJsonObject> question = waitForItem(named(QStringLiteral("question")));
        if (!question) {
            ADD_FAILURE() << "no question\n" << firstOutput().toStdString();
            return {};
        }
        QStringList names = question->value(QStringLiteral("text")).toString().split(QLatin1Char('\n'));
        EXPECT_EQ(names.takeFirst(), QStringLiteral("Импортировать?"));
        EXPECT_TRUE(clickWhenShown(named(QStringLiteral("yesButton"))));
        EXPECT_TRUE(waitForItem([](const QJsonObject& item) {
            const QString text = item.value(QStringLiteral("text")).toString();
            return text == QStringLiteral("Успешно") || text == QStringLiteral("Ошибка");
        })) << firstOutput().toStdString();
        return names;
    }

    // What the store holds, as the question names a link: "scheme://server", sorted.
    QStringList storedNames() {
        first->kill();
        first->waitForFinished(5000);
        PreferencesStore store(storePath());
        ConfigsManager configs(store);
        QStringList names;
        for (const auto& [id, configuration] : configs.getConfigurations()) {
            const Json outbound = configuration.singBoxOutbound->toJson();
            names << QString::fromStdString(outbound.value("type", std::string()) + "://" +
                                            outbound.value("server", std::string()));
        }
        names.sort();
        return names;
    }
};

QString base64(const QString& text) {
    return QString::fromLatin1(text.toUtf8().toBase64());
}

// The links of one row, their servers named after the row; `name` sets the length of the text.
QStringList rowLinks(int row, const QString& name) {
    const QString vmess = QStringLiteral(R"({"v":"2","ps":"%1","add":"r%2c.example.com","port":"443",)"
                                         R"("id":"0b1c2d3e-1111-2222-3333-444455556666","net":"tcp"})")
                              .arg(name)
                              .arg(row);
    return {
        QStringLiteral("trojan://pw@r%1a.example.com:443#%2").arg(row).arg(name),
        QStringLiteral("vless://0b1c2d3e-1111-2222-3333-444455556666@r%1b.example.com:443?security=none&type=tcp#%2")
            .arg(row)
            .arg(name),
        QStringLiteral("vmess://") + base64(vmess)};
}

QStringList rowNames(int row) {
    return {QStringLiteral("trojan://r%1a.example.com").arg(row), QStringLiteral("vless://r%1b.example.com").arg(row),
            QStringLiteral("vmess://r%1c.example.com").arg(row)};
}

// A name that makes the row's base64 end the way asked: with `padding` "=" (0, 1 or 2) and, when
// urlSafe, with a "+" or "/" in it somewhere.
QString nameFor(int row, int padding, bool urlSafe) {
    for (QString name = QStringLiteral("n");; name += urlSafe ? QStringLiteral("?") : QStringLiteral("x")) {
        const QString encoded = base64(rowLinks(row, name).join(QLatin1Char('\n')));
        const int ends = int(encoded.size() - QString(encoded).remove(QLatin1Char('=')).size());
        if (ends == padding && (!urlSafe || encoded.contains(QLatin1Char('+')) || encoded.contains(QLatin1Char('/'))))
            return name;
    }
}

TEST_F(ImportLinkWindowTest, TheQuestionNamesExactlyWhatIsImported) {
    startWindow();
    enum Form { Padded, ExtraEquals, Unpadded, UrlSafe, Plain };
    const struct {
        int padding;
        Form form;
        bool imported;
    } rows[] =
        {
            {0, Padded, true},      {1, Padded, true},    {2, Padded, true},
            {2, ExtraEquals, true}, // one "=" too many is forgiven
            {1, ExtraEquals, true}, {1, Unpadded, false}, {2, Unpadded, false},
            {1, UrlSafe, true},     {0, Plain, true},
        };
    QStringList expected;
    for (int row = 0; row < int(std::size(rows)); ++row) {
        const auto& c = rows[row];
        const QString text = rowLinks(row, nameFor(row, c.padding, c.form == UrlSafe)).join(QLatin1Char('\n'));
        QString payload = base64(text);
        if (c.form == ExtraEquals)
            payload += QLatin1Char('=');
        else if (c.form == Unpadded)
            payload.remove(QLatin1Char('='));
        else if (c.form == UrlSafe)
            payload.replace(QLatin1Char('+'), QLatin1Char('-')).replace(QLatin1Char('/'), QLatin1Char('_'));
        else if (c.form == Plain)
            payload = text;
        const QStringList shown = importThroughSecondStart(payload);
        if (c.imported) {
            EXPECT_EQ(shown, rowNames(row)) << "row " << row;
            for (const QString& name : rowNames(row))
                expected << name;
        } else {
            EXPECT_EQ(shown, QStringList{payload.left(40)}) << "row " << row;
        }
    }
    expected.sort();
    EXPECT_EQ(storedNames().join(QLatin1Char(' ')), expected.join(QLatin1Char(' ')));
}

TEST_F(ImportLinkWindowTest, AnAddressHoldingWakeupIsImported) {
    startWindow();
    const QStringList shown = importThroughSecondStart(QStringLiteral("trojan://pw@wakeup.example.net:443#Wake"));
    EXPECT_EQ(shown, QStringList{QStringLiteral("trojan://wakeup.example.net")});
    EXPECT_EQ(storedNames(), QStringList{QStringLiteral("trojan://wakeup.example.net")});
}

// The first instance's own argument arrives before the connection screen exists, and is asked about once
// the screen is there.
TEST_F(ImportLinkWindowTest, TheFirstInstancesOwnLinkIsImportedOnceItsScreenExists) {
    startWindow({QStringLiteral("kelmora://import/trojan://pw@first.example.net:443#First")});
    EXPECT_EQ(answerYes(), QStringList{QStringLiteral("trojan://first.example.net")});
    EXPECT_EQ(storedNames(), QStringList{QStringLiteral("trojan://first.example.net")});
}

TEST_F(ImportLinkWindowTest, ALinkTooLongToHandOverIsRefusedByTheSecondStart) {
    startWindow();
    const QString tooLong = QStringLiteral("kelmora://import/trojan://pw@long.example.net:443#") +
                            QString(static_cast<int>(SingleInstanceChannel::maxMessageSize) + 1, QLatin1Char('x'));
    runSecond({tooLong});
    EXPECT_TRUE(secondOutput.contains(QStringLiteral("Deeplink not handed over"))) << secondOutput.toStdString();
    // The next link is the one asked about: nothing of the long one waits in the first instance.
    const QStringList shown = importThroughSecondStart(QStringLiteral("trojan://pw@short.example.net:443#Short"));
    EXPECT_EQ(shown, QStringList{QStringLiteral("trojan://short.example.net")});
}

} // namespace
