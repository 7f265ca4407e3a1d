/*
 * Converts a stored JSON array of identifiers to an in-memory list and back, with a quick path for
 * lists that need no escapes. ids(), contains() and the editing methods start with refresh(),
 * which parses again only when the stored text differs from m_source. Edits keep m_counts in step
 * with m_ids, if it has been filled, and end in changed(). That calls flush() at once outside a
 * transaction; inside one it leaves the work to commit hooks, flush() before the commit or
 * discard() on a rollback.
 */
#include "RecordIndex.h"

#include "json/Json.h"
#include "utils/Errors.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace {

// Reads a JSON array of texts straight into a list, without building the document first (a list of a
// hundred thousand identifiers is read at every start).
class ListReader : public nlohmann::json_sax<Json> {
public:
    // Only a reference to the key is kept, for the error texts, so the key must outlive the
    // reader.
    explicit ListReader(const QString& key) : m_key(key) {}
    QStringList ids;

    bool null() override { return notText(); }
    bool boolean(bool) override { return notText(); }
    bool number_integer(number_integer_t) override { return notText(); }
    bool number_unsigned(number_unsigned_t) override { return notText(); }
    bool number_float(number_float_t, const string_t&) override { return notText(); }
    bool binary(binary_t&) override { return notText(); }
    bool string(string_t& value) override {
        // Depth 0 means the whole document is a single text, such as "a". Depth 2 cannot occur
        // here, as start_array() throws on a nested array.
        if (m_depth != 1)
            return notArray();
        ids.append(QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())));
        return true;
    }
    bool start_object(std::size_t) override { return m_depth == 0 ? notArray() : notText(); }
    // Not reached in a parse, because start_object() throws first; the base class requires the
    // override all the same.
    bool key(string_t&) override { return notText(); }
    bool end_object() override { return notText(); }
    bool start_array(std::size_t) override {
        if (m_depth++ != 0)
            return notText();
        return true;
    }
    bool end_array() override {
        --m_depth;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        throw FormatError(QStringLiteral("Invalid JSON: ") + QString::fromUtf8(e.what()));
    }

private:
    bool notArray() { throw FormatError(QStringLiteral("The stored \"%1\" is not a JSON array").arg(m_key)); }
    bool notText() {
        if (m_depth == 0)
            return notArray();
        throw FormatError(QStringLiteral("The stored \"%1\" holds a value that is not a text").arg(m_key));
    }

    const QString& m_key;
    int m_depth = 0;
};

// The list as the JSON writer would write it, when every identifier is printable ASCII other than the
// quote and the backslash (as our own are); none otherwise.
std::optional<QString> writePlainList(const QStringList& ids) {
    // Two brackets, then two quotes and a comma for each identifier. For ["a","b"] this gives 2 +
    // 4 + 4 = 10, one more than the 9 characters written, since the first identifier has no comma.
    qsizetype size = 2;
    for (const QString& id : ids) {
        if (std::any_of(id.begin(), id.end(),
                        [](QChar c) { return c.unicode() < 0x20 || c.unicode() > 0x7e || c == u'"' || c == u'\\'; }))
            return std::nullopt;
        size += id.size() + 3;
    }
    QString text;
    text.reserve(size);
    text.append(u'[');
    for (const QString& id : ids) {
        if (text.size() > 1)
            text.append(u',');
        text.append(u'"').append(id).append(u'"');
    }
    text.append(u']');
    return text;
}

QStringList readList(const QString& text, const QString& key) {
    if (const std::optional<std::vector<QStringView>> plain = RecordIndex::plainIds(text)) {
        QStringList ids;
        ids.reserve(qsizetype(plain->size()));
        for (const QStringView id : *plain)
            ids.append(id.toString());
        return ids;
    }
    ListReader reader(key);
    const QByteArray utf8 = text.toUtf8();
    Json::sax_parse(utf8.constBegin(), utf8.constEnd(), &reader);
    // A member of a local object is not moved implicitly on return, hence the explicit move.
    return std::move(reader.ids);
}

} // namespace

RecordIndex::RecordIndex(PreferencesStore& store, QString key) : m_store(store), m_key(std::move(key)) {}

void RecordIndex::refresh() {
    // The store still holds the text from before the pending edits, so reading it now would lose
    // them.
    if (m_pending)
        return;
    const std::optional<QString> stored = m_store.getString(m_key);
    if (m_loaded && stored == m_source)
        return;
    // Cleared before parsing: if readList() throws, the next call reads again instead of taking
    // the emptied list for the stored one.
    m_loaded = false;
    m_ids.clear();
    m_counts.clear();
    m_counted = false;
    if (stored) {
        m_ids = readList(*stored, m_key);
    }
    m_source = stored;
    m_loaded = true;
}

// Counts rather than a plain set, because the list may hold duplicates: with a, b, a, removing one
// a must leave contains("a") true.
const QHash<QString, int>& RecordIndex::counts() {
    if (!m_counted) {
        m_counts.clear();
        m_counts.reserve(m_ids.size());
        for (const QString& id : std::as_const(m_ids))
            ++m_counts[id];
        m_counted = true;
    }
    return m_counts;
}

const QStringList& RecordIndex::ids() {
    refresh();
    return m_ids;
}

bool RecordIndex::contains(const QString& id) {
    refresh();
    return counts().contains(id);
}

void RecordIndex::append(const QString& id) {
    refresh();
    m_ids.append(id);
    if (m_counted)
        ++m_counts[id];
    changed();
}

bool RecordIndex::removeFirst(const QString& id) {
    refresh();
    const qsizetype at = m_ids.indexOf(id);
    if (at < 0)
        return false;
    m_ids.removeAt(at);
    // contains() tests for the key alone, so an entry that has dropped to zero must go.
    if (m_counted && --m_counts[id] == 0)
        m_counts.remove(id);
    changed();
    return true;
}

void RecordIndex::removeFirstOfEach(const QSet<QString>& ids) {
    refresh();
    QSet<QString> pending = ids;
    QStringList kept;
    kept.reserve(m_ids.size());
    for (const QString& id : std::as_const(m_ids)) {
        // remove() succeeds only at the first meeting with an identifier, so later duplicates are
        // kept: taking {a} from a, b, a leaves b, a.
        if (pending.remove(id)) {
            if (m_counted && --m_counts[id] == 0)
                m_counts.remove(id);
        } else {
            kept.append(id);
        }
    }
    if (kept.size() == m_ids.size())
        return;
    m_ids = std::move(kept);
    changed();
}

void RecordIndex::assign(const QStringList& ids) {
    // Sets m_loaded, without which flush() would write nothing.
    refresh();
    m_ids = ids;
    m_counts.clear();
    m_counted = false;
    changed();
}

void RecordIndex::changed() {
    if (!m_store.inTransaction()) {
        flush();
        return;
    }
    // The hooks are registered once per transaction; later edits only alter m_ids, which flush()
    // reads when it runs.
    if (m_pending)
        return;
    m_pending = true;
    const std::weak_ptr<RecordIndex*> self = m_self;
    m_store.beforeCommit(
        m_self.get(),
        [self] {
            if (const auto index = self.lock())
                (*index)->flush();
        },
        [self] {
            if (const auto index = self.lock())
                (*index)->discard();
        });
}

void RecordIndex::flush() {
    // An index that has not been loaded has an empty m_ids, which must not overwrite the stored
    // list.
    if (!m_loaded)
        return;
    std::optional<QString> plain = writePlainList(m_ids);
    const QString text = plain ? std::move(*plain) : JsonFields::fromUtf8(JsonFields::textList(m_ids).dump());
    m_store.setString(m_key, text);
    // The next refresh() finds its own text in the store and keeps m_ids without parsing it.
    m_source = text;
    m_pending = false;
}

void RecordIndex::discard() {
    m_pending = false;
    // After a rollback the store may hold exactly m_source again while m_ids still has the dropped
    // edits, so comparing texts is not enough to force a new read.
    m_loaded = false;
}

namespace {

uint codeOf(QChar c) {
    return c.unicode();
}
uint codeOf(char c) {
    // Through uchar a byte past ASCII gives 128 to 255, whether or not char is signed on the
    // platform.
    return static_cast<uchar>(c);
}

// The identifiers of a plain list in text, a view of UTF-16 or of UTF-8 (whose bytes past ASCII are never
// a quote, a backslash or a control character).
template <typename View> std::optional<std::vector<View>> plainIdsOf(View text) {
    using Char = typename View::value_type;
    if (text.size() < 2 || codeOf(text.front()) != '[' || codeOf(text.back()) != ']')
        return std::nullopt;
    std::vector<View> ids;
    ids.reserve(static_cast<size_t>(text.size() / 35)); // an identifier of 32 digits with its quotes and comma
    // In ["a","b"] end is 8: the first quote at 1 closes at 3, the comma at 4 moves at to 5, and
    // the second identifier closes at 7, which brings at to end. For [] the loop does not run and
    // the result is an empty list, not none.
    qsizetype at = 1;
    const qsizetype end = text.size() - 1;
    while (at < end) {
        if (codeOf(text[at]) != '"')
            return std::nullopt;
        const qsizetype close = text.indexOf(Char(u'"'), at + 1);
        if (close < 0 || close >= end)
            return std::nullopt;
        const View id = text.sliced(at + 1, close - at - 1);
        // An escaped quote ends the search early but leaves its backslash in the piece, so such a
        // text is refused here and goes to the JSON reader.
        if (std::any_of(id.begin(), id.end(), [](Char c) { return codeOf(c) == '\\' || codeOf(c) < 0x20; }))
            return std::nullopt;
        ids.push_back(id);
        at = close + 1;
        if (at < end && codeOf(text[at++]) != ',')
            return std::nullopt;
        // Refuses a trailing comma: in ["a",] the comma at 4 has just been passed and at is
        // already end, 5.
        if (at == end && codeOf(text[at - 1]) == ',')
            return std::nullopt;
    }
    return ids;
}

} // namespace

std::optional<std::vector<QStringView>> RecordIndex::plainIds(QStringView text) {
    return plainIdsOf(text);
}

std::optional<std::vector<QByteArrayView>> RecordIndex::plainIds(QByteArrayView utf8) {
    return plainIdsOf(utf8);
}
