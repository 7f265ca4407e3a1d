#include "ConfigsManager.h"

#include "utils/Parallel.h"
#include "utils/Utils.h"

#include <nlohmann/json.hpp>
#include <numeric>

namespace {

// Texts that share one buffer, as implicitly shared copies do, are found equal by pointer and size
// without reading a character; others are compared in full.
bool sameText(const QString& a, const QString& b) {
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

// Reads "configType", "remarks" and "subscriptionId" of a stored configuration and stops as soon as
// it has them: our own writer puts them first, so the outbound behind them is never scanned. Anything
// unusual (not an object, one of them not a text, bad JSON before they are all found) is left to the
// full reader, which raises the exact error.
class HeaderReader : public nlohmann::json_sax<Json> {
public:
    std::optional<std::string> type;
    std::optional<std::string> remarks;
    std::optional<std::string> subscriptionId;
    // Tells a refusal from an early success: a handler stops the parse by returning false in both
    // cases, so the parser's own result cannot.
    bool unusual = false;

    [[nodiscard]] bool complete() const { return type && remarks && subscriptionId; }

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return scalar(); }
    bool string(string_t& value) override {
        if (m_depth == 0)
            return stop();
        if (std::optional<std::string>* field = m_depth == 1 ? m_wanted : nullptr) {
            *field = std::move(value);
            m_wanted = nullptr;
            return !complete();
        }
        return true;
    }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        if (m_depth == 1)
            m_wanted = name == "configType"       ? &type
                       : name == "remarks"        ? &remarks
                       : name == "subscriptionId" ? &subscriptionId
                                                  : nullptr;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return stop(); }

private:
    bool stop() {
        unusual = true;
        return false;
    }
    bool scalar() {
        if (m_depth == 0 || (m_depth == 1 && m_wanted))
            return stop();
        return true;
    }
    bool open(bool object) {
        // The root must be an object. An unwanted nested value just raises the depth, which hides
        // its content until close() lowers it again.
        if ((m_depth == 0 && !object) || (m_depth == 1 && m_wanted))
            return stop();
        ++m_depth;
        return true;
    }
    bool close() {
        --m_depth;
        return true;
    }

    // 0 before the root opens, 1 among the root object's own members, more inside nested values.
    int m_depth = 0;
    std::optional<std::string>* m_wanted = nullptr;
};

// The three texts of a head exactly as our own writer puts them, {"configType":"…","remarks":"…",
// "subscriptionId":"…", with no escape in any of them; none for anything else.
struct PlainHead {
    QByteArrayView type;
    QByteArrayView remarks;
    QByteArrayView subscriptionId;
};

std::optional<PlainHead> plainHead(QByteArrayView text) {
    qsizetype at = 0;
    // Matches opening at the current position and takes the text up to the next quote. For
    // {"configType":"abc", at moves from 0 to 15, the quote is found at 18, and at becomes 19.
    const auto field = [&](QByteArrayView opening, QByteArrayView& value) {
        if (!text.sliced(at).startsWith(opening))
            return false;
        at += opening.size();
        const qsizetype end = text.indexOf('"', at);
        if (end < 0)
            return false;
        value = text.sliced(at, end - at);
        at = end + 1;
        return !value.contains('\\');
    };
    PlainHead head;
    // Each field is tried from where the last one ended. The text must go on with a comma or a
    // closing brace; one that breaks off here is left to the slower readers.
    if (field("{\"configType\":\"", head.type) && field(",\"remarks\":\"", head.remarks) &&
        field(",\"subscriptionId\":\"", head.subscriptionId) && at < text.size() &&
        (text[at] == ',' || text[at] == '}'))
        return head;
    return std::nullopt;
}

// Reads the heads of one pass over the records. Consecutive records mostly share their type and
// subscription, so those are converted once per run and the rows share one copy of each.
class HeadReader {
public:
    ConfigHeader read(const QString& id, QByteArrayView text) {
        if (const std::optional<PlainHead> head = plainHead(text))
            return ConfigHeader{id, type(head->type), QString::fromUtf8(head->remarks),
                                subscription(head->subscriptionId)};
        HeaderReader reader;
        Json::sax_parse(text.begin(), text.end(), &reader);
        if (!reader.unusual && reader.type) {
            return ConfigHeader{
                id, type(QByteArrayView(*reader.type)),
                reader.remarks ? QString::fromStdString(*reader.remarks) : QString(),
                subscription(reader.subscriptionId ? QByteArrayView(*reader.subscriptionId) : QByteArrayView())};
        }
        const Configuration configuration = Configuration::fromJsonText(QString::fromUtf8(text));
        return ConfigHeader{id, configuration.configType, configuration.remarks,
                            subscription(QByteArrayView(configuration.subscriptionId.toUtf8()))};
    }

private:
    EConfigType type(QByteArrayView text) {
        // The optional covers the first call, when an empty type text would equal the empty
        // m_lastTypeText. The value is converted before the text is remembered, so a conversion
        // that throws does not pair the new text with the old type.
        if (!m_lastType || text != m_lastTypeText) {
            m_lastType = EConfigTypeText::fromString(QString::fromUtf8(text));
            m_lastTypeText = text.toByteArray();
        }
        return *m_lastType;
    }
    QString subscription(QByteArrayView text) {
        if (text != m_lastSubscriptionText) {
            m_lastSubscription = QString::fromUtf8(text);
            m_lastSubscriptionText = text.toByteArray();
        }
        return m_lastSubscription;
    }

    std::optional<EConfigType> m_lastType;
    QByteArray m_lastTypeText;
    QString m_lastSubscription;
    QByteArray m_lastSubscriptionText;
};

} // namespace

ConfigsManager::ConfigsManager(PreferencesStore& store, QObject* parent)
    : QObject(parent), m_store(store), m_index(store, listKey) {}

ConfigsManager& ConfigsManager::shared() {
    static ConfigsManager* manager = new ConfigsManager(PreferencesStore::shared()); // lives to the end
    return *manager;
}

void ConfigsManager::initConfigurations() {
    setNotifier(getSelectedConfig().value_or(noSelection));
}

QStringList ConfigsManager::decodeConfigList() {
    return m_index.ids();
}

void ConfigsManager::encodeConfigList(const QStringList& ids) {
    m_index.assign(ids);
}

// The result points into m_parsed, and a later insertion or removal there may invalidate it, so
// callers copy what they keep.
const Configuration* ConfigsManager::parsedConfig(const QString& id) {
    if (id.isEmpty())
        return nullptr;
    const std::optional<QString> text = m_store.getString(entryKey(id));
    if (!text)
        return nullptr;
    const auto known = m_parsed.constFind(id);
    if (known != m_parsed.cend() && sameText(known->text, *text))
        return &known->configuration;
    return &m_parsed.emplace(id, Parsed{*text, Configuration::fromJsonText(*text)})->configuration;
}

std::optional<Configuration> ConfigsManager::decodeConfig(const QString& id) {
    if (const Configuration* configuration = parsedConfig(id))
        return *configuration;
    return std::nullopt;
}

QString ConfigsManager::encodeConfig(const QString& id, Configuration configuration) {
    const QString used = id.isEmpty() ? Utils::getUuid() : id;
    const QString text = configuration.toJsonText();
    auto transaction = m_store.transaction();
    m_store.setString(entryKey(used), text);
    // Should a rollback bring back a different text, this entry no longer matches it and
    // parsedConfig parses the record again.
    m_parsed.emplace(used, Parsed{text, std::move(configuration)});
    // Overwriting a listed configuration leaves the list and the selection as they are; an
    // identifier given by the caller but not yet listed is treated as new.
    if (id.isEmpty() || !m_index.contains(id)) {
        m_index.append(used);
        setSelectedConfig(used);
    }
    transaction.commit();
    return used;
}

ConfigsManager::NewRecords ConfigsManager::encodeRecords(const std::vector<Configuration>& configurations) {
    NewRecords records;
    // Sized beforehand, so that each index writes to its own element and the vector is not
    // reallocated while threads use it.
    records.texts.resize(configurations.size());
    forEachIndexInParallel(qsizetype(configurations.size()), 1000, [&](qsizetype i) {
        records.texts[static_cast<size_t>(i)] = configurations[static_cast<size_t>(i)].toJson().dump();
    });
    return records;
}

QStringList ConfigsManager::addRecords(const NewRecords& records) {
    const auto count = static_cast<qsizetype>(records.texts.size());
    QStringList ids;
    ids.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        ids.append(Utils::getUuid());
    auto transaction = m_store.transaction();
    for (qsizetype i = 0; i < count; ++i) {
        const std::string& text = records.texts[static_cast<size_t>(i)];
        m_store.setRecordText(entryKey(ids[i]), QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
        m_index.append(ids[i]);
    }
    // Selecting the last one gives the same end state as selecting each in turn. With no records
    // the selection stays.
    if (!ids.isEmpty())
        setSelectedConfig(ids.last());
    transaction.commit();
    return ids;
}

ConfigurationList ConfigsManager::getConfigurations() {
    return getSubConfigurations(QString());
}

ConfigurationList ConfigsManager::getSubConfigurations(const QString& subscriptionId) {
    ConfigurationList list;
    for (const QString& id : m_index.ids()) {
        const Configuration* configuration = parsedConfig(id);
        if (configuration && configuration->subscriptionId == subscriptionId)
            list.push_back({id, *configuration});
    }
    return list;
}

ConfigHeaderList ConfigsManager::getConfigHeaders() {
    const QStringList ids = m_index.ids();
    // Rows come in the order they were first written, which is the list's unless the list was
    // reordered: while they do, each row is matched against the next identifier, with no lookup. From
    // the first row out of turn on, rows are placed through an index of the list.
    ConfigHeaderList headers; // the headers of ids[0], ids[1], ... as long as the rows come in turn
    headers.reserve(static_cast<size_t>(ids.size()));
    QHash<QString, qsizetype> position; // an identifier's first place in the list
    const auto index = [&] {
        if (!position.isEmpty())
            return;
        position.reserve(ids.size());
        for (qsizetype i = ids.size() - 1; i >= 0; --i)
            position.insert(ids[i], i); // backwards, so that a repeated identifier keeps its first place
    };
    std::vector<std::optional<ConfigHeader>> later; // by place, once a row came out of turn
    HeadReader reader;
    m_store.forEachRecord([&](QByteArrayView key, QByteArrayView value) {
        const qsizetype next = qsizetype(headers.size());
        // With the list A, B, C and the rows A, C, B, A is matched in turn; C is not the expected
        // B, so it goes to later[2], and B then to later[1]. Once later is in use no row is
        // appended here, which keeps headers an unbroken run from the start of the list.
        if (later.empty() && next < ids.size() && QAnyStringView::equal(QUtf8StringView(key), ids[next])) {
            headers.push_back(reader.read(ids[next], value));
            return;
        }
        if (later.empty()) {
            index();
            later.resize(static_cast<size_t>(ids.size()));
        }
        const qsizetype at = position.value(QString::fromUtf8(key), -1);
        if (at < 0)
            return; // a record outside the list is not listed
        later[static_cast<size_t>(at)] = reader.read(ids[at], value);
    });
    // Taken before headers grows again: below this count an index in headers is also a place in
    // the list, but a skipped identifier further on shifts the rest.
    const qsizetype inTurn = qsizetype(headers.size());
    if (inTurn < ids.size()) {
        index();
        for (qsizetype i = inTurn; i < ids.size(); ++i) {
            const qsizetype at = position.value(ids[i]);
            // For the list A, A, B, the second A has first place 0, below an inTurn of 1, and
            // repeats the header already read.
            if (at < inTurn) { // listed again further on
                ConfigHeader again = headers[static_cast<size_t>(at)];
                headers.push_back(std::move(again));
            } else if (!later.empty() && later[static_cast<size_t>(at)]) {
                // Copied, not moved, since a repeated identifier comes back to the same place.
                headers.push_back(*later[static_cast<size_t>(at)]);
            } // else listed without an entry: skipped
        }
    }
    return headers;
}

QStringList ConfigsManager::getSubConfigIds(const QString& subscriptionId) {
    QStringList list;
    for (const ConfigHeader& header : getConfigHeaders()) {
        if (header.subscriptionId == subscriptionId)
            list.append(header.id);
    }
    return list;
}

std::vector<std::optional<QByteArray>> ConfigsManager::storedTexts(const QStringList& ids) {
    std::vector<std::optional<QByteArray>> texts(static_cast<size_t>(ids.size()));
    // A lookup is a query of its own: past a few dozen, one pass over the records costs less.
    constexpr qsizetype lookupsUpTo = 64;
    const auto lookUp = [&](const std::vector<qsizetype>& places) {
        for (const qsizetype i : places)
            texts[static_cast<size_t>(i)] = m_store.textUtf8(entryKey(ids[i]));
    };
    if (ids.size() <= lookupsUpTo) {
        std::vector<qsizetype> all(static_cast<size_t>(ids.size()));
        std::iota(all.begin(), all.end(), qsizetype(0));
        lookUp(all);
        return texts;
    }
    // The records come in the order they were stored, which is the list's order until the user moves one: matched
    // to the identifiers in turn, they need no index. Whatever that leaves (moved, missing or repeated
    // identifiers) is found afterwards.
    qsizetype next = 0;
    m_store.forEachRecord([&](QByteArrayView key, QByteArrayView value) {
        if (next < ids.size() && QAnyStringView::equal(QUtf8StringView(key), ids[next]))
            texts[static_cast<size_t>(next++)] = value.toByteArray();
    });
    std::vector<qsizetype> left;
    for (qsizetype i = next; i < ids.size(); ++i)
        left.push_back(i);
    if (left.size() <= static_cast<size_t>(lookupsUpTo)) {
        lookUp(left);
        return texts;
    }
    QMultiHash<QByteArray, qsizetype> places;
    places.reserve(static_cast<qsizetype>(left.size()));
    for (const qsizetype i : left)
        places.insert(ids[i].toUtf8(), i);
    m_store.forEachRecord([&](QByteArrayView key, QByteArrayView value) {
        for (auto place = places.constFind(key.toByteArray()); place != places.cend() && place.key() == key; ++place)
            texts[static_cast<size_t>(*place)] = value.toByteArray();
    });
    return texts;
}

std::optional<QString> ConfigsManager::getSelectedConfig() const {
    // A pending removal holds an inner none and is returned as such, so the old selection still in
    // the store does not show through.
    if (m_pendingSelection)
        return *m_pendingSelection;
    return m_store.getString(selectedKey);
}

void ConfigsManager::setSelectedConfig(const QString& id) {
    changeSelection(id);
}

void ConfigsManager::removeSelectedConfig() {
    changeSelection(std::nullopt);
}

void ConfigsManager::changeSelection(const std::optional<QString>& id) {
    if (!m_store.inTransaction()) {
        writeSelection(id);
    } else {
        // Read before the assignment: the hook is registered at the first change, and later
        // changes in the transaction just replace the pending value.
        const bool registered = m_pendingSelection.has_value();
        m_pendingSelection = id;
        if (!registered) {
            // The store keeps the hooks and may run them after this manager is gone; the weak
            // pointer then fails to lock and they do nothing.
            const std::weak_ptr<ConfigsManager*> self = m_self;
            m_store.beforeCommit(
                m_self.get(),
                [self] {
                    if (const auto manager = self.lock(); manager && (*manager)->m_pendingSelection) {
                        (*manager)->writeSelection(*(*manager)->m_pendingSelection);
                        (*manager)->m_pendingSelection.reset();
                    }
                },
                // A selection changed in a transaction that rolls back must not stay in the notifier.
                [self] {
                    // The pending value is dropped first so that getSelectedConfig reads the
                    // store, already rolled back by now. With "a" stored and "b" chosen in the
                    // transaction, the notifier returns to "a".
                    if (const auto manager = self.lock()) {
                        (*manager)->m_pendingSelection.reset();
                        (*manager)->setNotifier((*manager)->getSelectedConfig().value_or(noSelection));
                    }
                });
        }
    }
    setNotifier(id.value_or(noSelection));
}

void ConfigsManager::writeSelection(const std::optional<QString>& id) {
    if (id)
        m_store.setString(selectedKey, *id);
    else
        m_store.remove(selectedKey);
}

std::optional<Configuration> ConfigsManager::getSelectedConfiguration() {
    const std::optional<QString> selected = getSelectedConfig();
    // A selection that is no longer listed gives none, even if its record still exists.
    if (!selected || !m_index.contains(*selected))
        return std::nullopt;
    return decodeConfig(*selected);
}

void ConfigsManager::removeConfig(const QString& id) {
    if (id.isEmpty())
        return;
    auto transaction = m_store.transaction();
    // The selection is cleared, not moved to a neighbour, and in the same transaction, so the
    // removed record does not stay selected after the commit.
    if (getSelectedConfig() == id)
        removeSelectedConfig();
    m_store.remove(entryKey(id));
    m_parsed.remove(id);
    m_index.removeFirst(id);
    transaction.commit();
}

void ConfigsManager::removeConfigList(const QStringList& ids) {
    auto transaction = m_store.transaction();
    QSet<QString> removed;
    const std::optional<QString> selected = getSelectedConfig();
    for (const QString& id : ids) {
        if (id.isEmpty())
            continue;
        // The second test is for an identifier given twice: after the first removal
        // getSelectedConfig returns none, and the selection is not removed again.
        if (selected == id && getSelectedConfig())
            removeSelectedConfig();
        m_store.remove(entryKey(id));
        m_parsed.remove(id);
        removed.insert(id);
    }
    m_index.removeFirstOfEach(removed);
    transaction.commit();
}

void ConfigsManager::removeConfigs() {
    auto transaction = m_store.transaction();
    const std::optional<QString> selected = getSelectedConfig();
    for (const QString& id : m_index.ids()) {
        if (selected == id && getSelectedConfig())
            removeSelectedConfig();
        m_store.remove(entryKey(id));
    }
    m_index.assign({});
    m_parsed.clear();
    transaction.commit();
}

void ConfigsManager::setNotifier(const QString& id) {
    // An unchanged value emits nothing, and m_selected is set before the signal so that a slot
    // reading the property sees the new value.
    if (m_selected == id)
        return;
    m_selected = id;
    emit selectedConfigNotifierChanged(m_selected);
}
