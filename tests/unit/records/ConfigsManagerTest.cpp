/*
 * Drives ConfigsManager on a temporary preferences store and checks both what it returns and what
 * it leaves in the store. The key "configurations" holds a JSON array of identifiers that sets the
 * order, "config_" plus an identifier holds one record, and "selected_config" names the selection.
 * Several tests write these keys directly to create gaps, damage or foreign formatting, then read
 * them back through the manager. An identifier without a record is skipped, while a damaged record
 * or list raises an error. Inside a transaction the manager already answers with the new state,
 * although the stored list is written at the commit; a rollback undoes both.
 */
#include "storage/ConfigsManager.h"

#include "TestSupport.h"
#include "singbox/models/outbound/VlessOutbound.h"
#include "utils/Errors.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// The last argument is a constant, so two calls with the same texts give the same JSON. The
// comparison of a stored record with a newly built one relies on that.
Configuration config(const QString& remarks, const QString& subscriptionId = QString()) {
    auto outbound = std::make_unique<VlessOutbound>();
    outbound->tag = QStringLiteral("main");
    outbound->server = QStringLiteral("example.com");
    return Configuration(EConfigType::VLESS, remarks, std::move(outbound), subscriptionId, 1000);
}

// Keeps the order of the listing, so a comparison with it checks the order as well as the content.
QStringList remarks(const ConfigurationList& list) {
    QStringList names;
    for (const auto& pair : list)
        names.append(pair.second.remarks);
    return names;
}

// Members are built from top to bottom and destroyed in reverse. The store is a reference into
// temp and the manager works on that store, so this order must be kept.
struct Fixture {
    TempStore temp;
    PreferencesStore& store = temp.store();
    ConfigsManager configs{store};
};

} // namespace

TEST(ConfigsManagerTest, SavingANewConfigurationListsAndSelectsIt) {
    Fixture f;
    f.configs.initConfigurations();
    // The notifier shows "-" when nothing is selected.
    EXPECT_EQ(f.configs.selectedConfigNotifier(), QStringLiteral("-"));
    // Created after initConfigurations(), so that the count below covers the saving alone.
    QSignalSpy spy(&f.configs, &ConfigsManager::selectedConfigNotifierChanged);

    // An empty identifier asks for a new one, made of 32 lowercase hexadecimal digits; a given
    // identifier is kept and returned.
    const QString id = f.configs.encodeConfig(QString(), config(QStringLiteral("a")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(id).hasMatch()) << id.toStdString();
    EXPECT_EQ(f.store.getString(QStringLiteral("configurations")), QStringLiteral("[\"%1\"]").arg(id));
    EXPECT_EQ(f.store.getString(QStringLiteral("config_") + id), config(QStringLiteral("a")).toJsonText());
    EXPECT_EQ(f.store.getString(QStringLiteral("selected_config")), id);
    EXPECT_EQ(f.configs.selectedConfigNotifier(), id);
    EXPECT_EQ(spy.count(), 1);

    // Saving it again under its identifier changes neither the list nor the selection.
    const QString other = f.configs.encodeConfig(QString(), config(QStringLiteral("b")));
    EXPECT_EQ(f.configs.encodeConfig(id, config(QStringLiteral("a2"))), id);
    // The first identifier keeps its place although it was saved last. The selection likewise
    // stays with the second configuration, which was the last new one.
    EXPECT_EQ(f.configs.decodeConfigList(), (QStringList{id, other}));
    EXPECT_EQ(f.store.getString(QStringLiteral("configurations")), QStringLiteral("[\"%1\",\"%2\"]").arg(id, other));
    EXPECT_EQ(f.configs.selectedConfigNotifier(), other);
    EXPECT_EQ(f.configs.decodeConfig(id)->remarks, QStringLiteral("a2"));
    // an identifier that is not plain ASCII is written escaped, as JSON
    const QString odd = QStringLiteral("q\"é\\");
    // This identifier is given by the caller and not yet listed: it is taken as it is and added at
    // the end.
    f.configs.encodeConfig(odd, config(QStringLiteral("odd")));
    // In the stored text the quote and the backslash each gain a backslash, while é stands as it
    // is.
    EXPECT_EQ(f.store.getString(QStringLiteral("configurations")),
              QStringLiteral("[\"%1\",\"%2\",\"q\\\"é\\\\\"]").arg(id, other));
    EXPECT_EQ(f.configs.decodeConfigList(), (QStringList{id, other, odd}));
    f.configs.removeConfig(odd);
    // Selects the second configuration again, so the reopened manager below has a known selection
    // to find.
    f.configs.setSelectedConfig(other);

    // A fresh manager on the reopened file sees the same state.
    ConfigsManager reopened(f.temp.reopen());
    reopened.initConfigurations();
    EXPECT_EQ(reopened.selectedConfigNotifier(), other);
    EXPECT_EQ(remarks(reopened.getConfigurations()), (QStringList{QStringLiteral("a2"), QStringLiteral("b")}));
}

TEST(ConfigsManagerTest, ListingsSeparateSubscriptionsAndSkipMissingEntries) {
    Fixture f;
    const QString a = f.configs.encodeConfig(QString(), config(QStringLiteral("a")));
    f.configs.encodeConfig(QString(), config(QStringLiteral("s1"), QStringLiteral("sub")));
    f.configs.encodeConfig(QString(), config(QStringLiteral("b")));
    f.configs.encodeConfig(QString(), config(QStringLiteral("s2"), QStringLiteral("sub")));
    f.configs.encodeConfig(QString(), config(QStringLiteral("x"), QStringLiteral("other")));

    EXPECT_EQ(remarks(f.configs.getConfigurations()), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    // An empty subscription identifier means the configurations that belong to no subscription,
    // the same set that getConfigurations() gives.
    EXPECT_EQ(remarks(f.configs.getSubConfigurations(QString())), remarks(f.configs.getConfigurations()));
    EXPECT_EQ(remarks(f.configs.getSubConfigurations(QStringLiteral("sub"))),
              (QStringList{QStringLiteral("s1"), QStringLiteral("s2")}));

    // An identifier without its entry is skipped and never selected.
    f.store.remove(QStringLiteral("config_") + a);
    // Selecting an identifier without a record is accepted; it is the reading of the selected
    // configuration that then gives nothing.
    f.configs.setSelectedConfig(a);
    EXPECT_EQ(remarks(f.configs.getConfigurations()), QStringList{QStringLiteral("b")});
    EXPECT_FALSE(f.configs.getSelectedConfiguration().has_value());
    EXPECT_FALSE(f.configs.decodeConfig(a).has_value());
    EXPECT_FALSE(f.configs.decodeConfig(QString()).has_value());

    // The selection names an identifier that no longer exists at all.
    f.configs.setSelectedConfig(QStringLiteral("gone"));
    EXPECT_FALSE(f.configs.getSelectedConfiguration().has_value());
}

TEST(ConfigsManagerTest, RemovingTheSelectedConfigurationClearsTheSelection) {
    Fixture f;
    const QString a = f.configs.encodeConfig(QString(), config(QStringLiteral("a")));
    const QString b = f.configs.encodeConfig(QString(), config(QStringLiteral("b")));
    const QString c = f.configs.encodeConfig(QString(), config(QStringLiteral("c")));
    // Saving a new configuration selects it, so after three saves the last one is selected.
    EXPECT_EQ(f.configs.getSelectedConfiguration()->remarks, QStringLiteral("c"));

    f.configs.removeConfig(a); // not selected: the selection stays
    EXPECT_EQ(f.configs.selectedConfigNotifier(), c);
    f.configs.removeConfig(c);
    // The key is removed, not filled with the "-" that the notifier shows, and no other
    // configuration takes over the selection.
    EXPECT_FALSE(f.store.contains(QStringLiteral("selected_config")));
    EXPECT_FALSE(f.store.contains(QStringLiteral("config_") + c));
    EXPECT_EQ(f.configs.selectedConfigNotifier(), QStringLiteral("-"));
    EXPECT_EQ(f.configs.decodeConfigList(), QStringList{b});
    // An empty identifier is ignored, and the list stays as it was.
    f.configs.removeConfig(QString());
    EXPECT_EQ(f.configs.decodeConfigList(), QStringList{b});

    f.configs.encodeConfig(QString(), config(QStringLiteral("s"), QStringLiteral("sub")));
    // Subscription entries go as well. The one key left in the store is the list, written as an
    // empty array rather than removed.
    f.configs.removeConfigs();
    EXPECT_EQ(f.store.getString(QStringLiteral("configurations")), QStringLiteral("[]"));
    EXPECT_EQ(f.store.size(), 1);
    EXPECT_EQ(f.configs.selectedConfigNotifier(), QStringLiteral("-"));
}

TEST(ConfigsManagerTest, RemovingAListKeepsTheOthersInOrderAndDropsTheSelectionWithIt) {
    Fixture f;
    const QString a = f.configs.encodeConfig(QString(), config(QStringLiteral("a")));
    const QString b = f.configs.encodeConfig(QString(), config(QStringLiteral("b")));
    const QString c = f.configs.encodeConfig(QString(), config(QStringLiteral("c")));
    const QString d = f.configs.encodeConfig(QString(), config(QStringLiteral("d")));
    f.configs.setSelectedConfig(b);

    // The identifiers come in another order than the list, with an empty and an unknown one among
    // them. Those two are ignored, and b and d stay in their old order.
    f.configs.removeConfigList({c, QString(), QStringLiteral("unknown"), a});
    EXPECT_EQ(f.configs.decodeConfigList(), (QStringList{b, d}));
    EXPECT_EQ(f.configs.selectedConfigNotifier(), b);
    EXPECT_FALSE(f.store.contains(QStringLiteral("config_") + a));

    f.configs.removeConfigList({b});
    EXPECT_EQ(remarks(f.configs.getConfigurations()), QStringList{QStringLiteral("d")});
    EXPECT_FALSE(f.store.contains(QStringLiteral("selected_config")));
    EXPECT_EQ(f.configs.selectedConfigNotifier(), QStringLiteral("-"));
}

TEST(ConfigsManagerTest, ADamagedEntryFailsTheListingAndChangesNothing) {
    Fixture f;
    f.configs.encodeConfig(QString(), config(QStringLiteral("a")));
    // Saved last and therefore selected, so the damage below reaches both the listing and the
    // reading of the selected configuration.
    const QString bad = f.configs.encodeConfig(QString(), config(QStringLiteral("b")));
    const QString key = QStringLiteral("config_") + bad;
    // In turn: text that is not JSON, an array instead of an object, an unknown configuration
    // type, no outbound, and an unknown outbound type.
    for (const QString& damaged :
         {QStringLiteral("{oops"), QStringLiteral("[]"),
          QStringLiteral(R"({"configType":"QUIC","singBoxOutbound":{"type":"vless","tag":"m"}})"),
          QStringLiteral(R"({"configType":"VLESS"})"),
          QStringLiteral(R"({"configType":"VLESS","singBoxOutbound":{"type":"x","tag":"m"}})")}) {
        f.store.setString(key, damaged);
        // One bad record fails the whole listing, although the record of "a" is still good; it is
        // not left out silently as a missing one would be.
        EXPECT_THROW((void)f.configs.getConfigurations(), FormatError) << damaged.toStdString();
        EXPECT_THROW((void)f.configs.getSelectedConfiguration(), FormatError);
        // The damaged text must still be there: a failed read neither repairs nor deletes it.
        EXPECT_EQ(f.store.getString(key), damaged);
    }
    // In turn: an object, a number as element, no JSON at all, a trailing comma, a missing comma,
    // a string without its end, and a raw control character inside a string.
    for (const QString& list :
         {QStringLiteral("{}"), QStringLiteral("[1]"), QStringLiteral("nope"), QStringLiteral(R"(["a",])"),
          QStringLiteral(R"(["a""b"])"), QStringLiteral(R"(["a)"), QStringLiteral("[\"a\u0001\"]")}) {
        f.store.setString(QStringLiteral("configurations"), list);
        EXPECT_THROW((void)f.configs.getConfigurations(), FormatError) << list.toStdString();
    }
    // Lists written by other hands than ours still read.
    for (const QString& list : {QStringLiteral(R"([ "a" , "b" ])"), QStringLiteral(R"(["a","b"])")}) {
        f.store.setString(QStringLiteral("configurations"), list);
        // The two identifiers have no records here. decodeConfigList() returns them all the same,
        // since it reports the list itself and leaves the skipping to the listings.
        EXPECT_EQ(f.configs.decodeConfigList(), (QStringList{"a", "b"})) << list.toStdString();
    }
}

TEST(ConfigsManagerTest, ABulkSaveInOneTransactionWritesTheListOnceOrNotAtAll) {
    Fixture f;
    const QString first = f.configs.encodeConfig(QString(), config(QStringLiteral("first")));
    {
        // The transaction commits when this object goes out of scope without an exception, which
        // is why the block around it ends before the checks of the stored result.
        auto transaction = f.store.transaction();
        for (int i = 0; i < 50; ++i)
            f.configs.encodeConfig(QString(), config(QString::number(i)));
        EXPECT_EQ(f.configs.getConfigurations().size(), 51u); // read-your-writes inside the transaction
        // The store still has the list with the first identifier alone, although the manager
        // already counts 51: the list is not rewritten with each of the 50 saves.
        EXPECT_EQ(f.store.getString(QStringLiteral("configurations")), QStringLiteral("[\"%1\"]").arg(first));
    }
    EXPECT_EQ(f.configs.decodeConfigList().size(), 51);
    // Each new configuration takes the selection, so after the commit it rests on the last one
    // saved.
    EXPECT_EQ(f.store.getString(QStringLiteral("selected_config")), f.configs.decodeConfigList().last());
    EXPECT_EQ(f.configs.selectedConfigNotifier(), f.configs.decodeConfigList().last());
    ConfigsManager reopened(f.temp.reopen());
    EXPECT_EQ(reopened.getConfigurations().size(), 51u);
    EXPECT_EQ(remarks(reopened.getConfigurations()).last(), QStringLiteral("49"));

    // A rolled-back batch leaves neither entries, nor identifiers, nor a stale selection behind.
    reopened.initConfigurations();
    const QString selected = reopened.selectedConfigNotifier();
    try {
        // Taken from temp again, not from f.store, which was bound before the file was reopened.
        auto transaction = f.temp.store().transaction();
        reopened.encodeConfig(QString(), config(QStringLiteral("lost")));
        // The selection has already moved to the new configuration, so the check after the
        // rollback shows that it was really taken back.
        EXPECT_NE(reopened.selectedConfigNotifier(), selected);
        // The exception leaves the block while the transaction is still open, and destroying it on
        // the way out rolls the batch back. The handler has nothing to do but stop the exception.
        throw std::runtime_error("abort");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(reopened.decodeConfigList().size(), 51);
    EXPECT_EQ(reopened.getConfigurations().size(), 51u);
    EXPECT_EQ(reopened.selectedConfigNotifier(), selected);
    // 51 records plus the keys for the list and the selection, 53 in all.
    EXPECT_EQ(f.temp.store().size(), 51 + 2);
}

// What the connection screen shows comes from the head of each record, in list order, without the
// outbound: a record damaged behind its head is still listed and fails only when it is read whole.
TEST(ConfigsManagerTest, HeadersFollowTheListAndReadOnlyTheHeadOfEachRecord) {
    Fixture f;
    const QString a = f.configs.encodeConfig(QString(), config(QStringLiteral("a")));
    const QString s = f.configs.encodeConfig(QString(), config(QStringLiteral("s"), QStringLiteral("sub")));
    const QString other = f.configs.encodeConfig(QString(), config(QStringLiteral("other order")));
    const QString bare = f.configs.encodeConfig(QString(), config(QStringLiteral("bare")));
    const QString tail = f.configs.encodeConfig(QString(), config(QStringLiteral("tail")));
    // The same fields in another order, with the outbound first and escapes in the remarks, so a
    // reader that expects the usual order must still find them.
    f.store.setString(QStringLiteral("config_") + other,
                      QStringLiteral(R"({"singBoxOutbound":{"type":"trojan","tag":"main"},"addedTime":1,)"
                                     R"("subscriptionId":"sub","remarks":"\u0417 \"q\"","configType":"TROJAN"})"));
    // Only the type is given. Remarks and subscription come out empty, which is why the expected
    // line has two spaces before the brackets.
    f.store.setString(QStringLiteral("config_") + bare, QStringLiteral(R"({"configType":"SHADOWSOCKS"})"));
    // The outbound breaks off in the middle, but the three fields a header needs stand before it.
    f.store.setString(
        QStringLiteral("config_") + tail,
        QStringLiteral(R"({"configType":"VMESS","remarks":"tail","subscriptionId":"","singBoxOutbound":{oops)"));
    // A record that the list does not name; it must not appear in the headers.
    f.store.setString(QStringLiteral("config_stray"), config(QStringLiteral("stray")).toJsonText());
    // Puts each header into one line of type, remarks and subscription, so a whole listing can be
    // compared at once, order included.
    const auto shown = [&] {
        QStringList lines;
        for (const ConfigHeader& header : f.configs.getConfigHeaders())
            lines << QStringLiteral("%1 %2 [%3]")
                         .arg(EConfigTypeText::toString(header.configType), header.remarks, header.subscriptionId);
        return lines;
    };
    EXPECT_EQ(shown(),
              (QStringList{"VLESS a []", "VLESS s [sub]", "TROJAN З \"q\" [sub]", "SHADOWSOCKS  []", "VMESS tail []"}));
    // The list reordered (so that rows come out of turn, from the first row or further on), with an
    // identifier twice and one without its entry.
    const QString missing = QStringLiteral("missing");
    // Each pair holds a list to store and the lines it must give. An identifier named twice gives
    // two lines, and the one without a record gives none: the first list has seven identifiers and
    // six lines.
    const std::vector<std::pair<QStringList, QStringList>> orders{
        {{tail, s, missing, a, other, bare, a},
         {"VMESS tail []", "VLESS s [sub]", "VLESS a []", "TROJAN З \"q\" [sub]", "SHADOWSOCKS  []", "VLESS a []"}},
        {{a, s, tail, other, bare},
         {"VLESS a []", "VLESS s [sub]", "VMESS tail []", "TROJAN З \"q\" [sub]", "SHADOWSOCKS  []"}},
        {{a, s, other, bare, tail, missing, s},
         {"VLESS a []", "VLESS s [sub]", "TROJAN З \"q\" [sub]", "SHADOWSOCKS  []", "VMESS tail []", "VLESS s [sub]"}},
        {{a, missing, s}, {"VLESS a []", "VLESS s [sub]"}},
    };
    for (const auto& [order, expected] : orders) {
        f.configs.encodeConfigList(order);
        EXPECT_EQ(shown(), expected) << order.join(' ').toStdString();
        QStringList listed;
        for (const ConfigHeader& header : f.configs.getConfigHeaders())
            listed << header.id;
        // The identifiers must match too, not just the texts: the expected ones are the stored
        // order without the missing identifier, with repeats kept.
        QStringList present = order;
        present.removeAll(missing);
        EXPECT_EQ(listed, present);
    }
    // The record that was listed by its head alone fails once it is read whole, because its
    // outbound is broken.
    EXPECT_THROW((void)f.configs.decodeConfig(tail), FormatError);
    // Escapes in a head of our own writer's order: the texts come back unescaped, never cut at a quote.
    const QString remarks = QStringLiteral("say \"hi\" \\ then\tgo");
    f.configs.encodeConfig(QString(), config(remarks, QStringLiteral("sub")));
    // The new configuration is added at the end of the list stored by the last round above, so its
    // header is the last one.
    const ConfigHeader last = f.configs.getConfigHeaders().back();
    EXPECT_EQ(last.remarks, remarks);
    EXPECT_EQ(last.subscriptionId, QStringLiteral("sub"));
}

TEST(ConfigsManagerTest, AHeadThatCannotBeReadFailsWithTheErrorOfTheWholeRecord) {
    Fixture f;
    f.configs.encodeConfig(QString(), config(QStringLiteral("a")));
    const QString bad = f.configs.encodeConfig(QString(), config(QStringLiteral("b")));
    // Returns the message of the error that the call raises, or an empty text when it raises none.
    const auto error = [](const auto& read) {
        try {
            read();
        } catch (const KelmoraError& e) {
            return e.message();
        }
        return QString();
    };
    // The damage here lies in the head or in the record as a whole: broken or unclosed JSON,
    // something other than an object, an unknown or missing type, and fields of the wrong JSON
    // type.
    for (const QString& damaged :
         {QStringLiteral("{oops"), QStringLiteral("[]"), QStringLiteral("\"text\""),
          QStringLiteral(R"({"remarks":"b")"),
          QStringLiteral(R"({"configType":"QUIC","singBoxOutbound":{"type":"vless","tag":"m"}})"),
          QStringLiteral(R"({"configType":1,"remarks":"b","subscriptionId":""})"),
          QStringLiteral(R"({"configType":"VLESS","remarks":["b"],"subscriptionId":""})"),
          QStringLiteral(R"({"remarks":"b","subscriptionId":""})")}) {
        f.store.setString(QStringLiteral("config_") + bad, damaged);
        const QString whole = error([&] { (void)f.configs.decodeConfig(bad); });
        // Makes sure that the full read fails at all; otherwise two empty texts would compare
        // equal below and prove nothing.
        EXPECT_FALSE(whole.isEmpty()) << damaged.toStdString();
        EXPECT_EQ(error([&] { (void)f.configs.getConfigHeaders(); }), whole) << damaged.toStdString();
    }
}

TEST(ConfigsManagerTest, StoredTextsComeInTheOrderAskedWithNoneForMissingEntries) {
    Fixture f;
    QStringList ids;
    for (int i = 0; i < 100; ++i)
        ids << f.configs.encodeConfig(QString(), config(QStringLiteral("c%1").arg(i)));
    // Its key looks like that of a record but holds a number, so asking for the identifier
    // "number" must give no text.
    f.store.setInt(QStringLiteral("config_number"), 7); // not a text
    // Works out the answer from the store directly, one key at a time. Identifiers that this test
    // did not save, "number" among them, are expected to give nothing.
    const auto expected = [&](const QString& id) -> std::optional<QByteArray> {
        if (!ids.contains(id))
            return std::nullopt;
        return f.store.getString(QStringLiteral("config_") + id)->toUtf8();
    };
    // A few are looked up one by one, many are read in one pass; both give the same.
    const QStringList few{ids[5], QStringLiteral("missing"), ids[0], QStringLiteral("number"), ids[5]};
    // The five of the short list followed by all 100 in reverse, 105 in total, so the answers
    // cannot simply follow the stored order.
    QStringList many = few;
    for (qsizetype i = ids.size() - 1; i >= 0; --i)
        many << ids[i];
    // In the stored order, as a whole list usually is, with a gap, a repeat and a stranger in it.
    QStringList inTurn = ids;
    // Leaves 99 identifiers; the two insertions make 101. The repeat of number 10 lands just
    // before number 61, and the unknown one just before number 70.
    inTurn.removeAt(40);
    inTurn.insert(60, ids[10]);
    inTurn.insert(70, QStringLiteral("missing"));
    for (const QStringList& asked : {few, many, ids, inTurn}) {
        const std::vector<std::optional<QByteArray>> texts = f.configs.storedTexts(asked);
        // There must be one answer for each identifier asked, missing ones and repeats included.
        // It is asserted because the loop below indexes the answers by the position asked.
        ASSERT_EQ(texts.size(), size_t(asked.size()));
        for (qsizetype i = 0; i < asked.size(); ++i)
            EXPECT_EQ(texts[size_t(i)], expected(asked[i])) << asked.size() << " asked, at " << i;
    }
}
