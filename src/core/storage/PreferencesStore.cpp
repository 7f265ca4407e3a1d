#include "PreferencesStore.h"

#include "Platform.h"
#include "utils/Errors.h"

#include <QDir>
#include <QScopeGuard>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <atomic>

#include <sqlite3.h>

#include <exception>
#include <memory>
#include <string>
#include <utility>

namespace {

enum ValueType : int { Text = 0, Integer = 1, Boolean = 2 };

// Room for a large batch of records in the page cache (taken only as it is used): a bulk import then
// writes its pages once instead of reading them back from the file over and over.
constexpr const char* largeCache = "PRAGMA cache_size=-65536";
// What a pass over every value or record needs: its pages are read once, so a few pages, used over and
// over, serve it better than fresh memory for each page (a third faster over a hundred thousand records).
constexpr const char* smallScanCache = "PRAGMA cache_size=-256";
// From this size on, a text stays in the file when the store opens, until it is asked for.
constexpr int longText = 64 * 1024;

// Reads pages that are read once (a pass over every record, a long text) with the small cache: in the large
// one they would take tens of megabytes at a hundred thousand records, each page a fresh allocation. The
// large cache comes back after it. Inside a transaction the cache holds pages not yet written, so it stays
// as it is. The cache size only tunes speed, so a failure to change it is no failure of the read.
class ReadOnce {
public:
    ReadOnce(sqlite3* db, bool inTransaction) : m_db(inTransaction ? nullptr : db) {
        if (m_db)
            sqlite3_exec(m_db, smallScanCache, nullptr, nullptr, nullptr);
    }
    ~ReadOnce() {
        if (m_db)
            sqlite3_exec(m_db, largeCache, nullptr, nullptr, nullptr);
    }
    ReadOnce(const ReadOnce&) = delete;
    ReadOnce& operator=(const ReadOnce&) = delete;

private:
    sqlite3* m_db;
};

} // namespace

PreferencesStore::PreferencesStore(const QString& path) : m_path(path) {
    const QFileInfo info(path);
    platform::createPrivateDirectory(info.absolutePath().toUtf8().toStdString());
    platform::createPrivateFile(path.toUtf8().toStdString());
    const auto open = [this, &path](const QByteArray& name, int flags) {
        if (sqlite3_open_v2(name.constData(), &m_db, flags, nullptr) == SQLITE_OK)
            return;
        const QString message = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("out of memory");
        sqlite3_close(m_db);
        m_db = nullptr;
        throw StoreError(QStringLiteral("Cannot open the preferences store %1: %2").arg(path, message));
    };
    open(path.toUtf8(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (sqlite3_db_readonly(m_db, "main") == 1) {
        // A file we may not write (a read-only mount, a backup): read as it is. SQLite would otherwise
        // want to create the journal's shared-memory file beside it, which cannot be done either.
        sqlite3_close(m_db);
        m_db = nullptr;
        open(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded() + "?mode=ro&immutable=1",
             SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
        m_readOnly = true;
    }
    try {
        sqlite3_busy_timeout(m_db, 5000);
        checkIntegrity();
        if (!m_readOnly)
            exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=NORMAL");
        exec(smallScanCache); // the values are read once, right below
        exec("CREATE TABLE IF NOT EXISTS kv(key TEXT PRIMARY KEY, type INTEGER NOT NULL, value)");
        if (sqlite3_prepare_v3(m_db,
                               "INSERT INTO kv(key, type, value) VALUES(?1, ?2, ?3) "
                               "ON CONFLICT(key) DO UPDATE SET type = excluded.type, value = excluded.value",
                               -1, SQLITE_PREPARE_PERSISTENT, &m_upsert, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v3(m_db, "DELETE FROM kv WHERE key = ?1", -1, SQLITE_PREPARE_PERSISTENT, &m_delete,
                               nullptr) != SQLITE_OK ||
            sqlite3_prepare_v3(m_db, "SELECT type, value FROM kv WHERE key = ?1", -1, SQLITE_PREPARE_PERSISTENT,
                               &m_select, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v3(m_db, "SELECT rowid FROM kv WHERE key = ?1 AND type = 0 AND typeof(value) = 'text'", -1,
                               SQLITE_PREPARE_PERSISTENT, &m_rowOf, nullptr) != SQLITE_OK)
            fail(QStringLiteral("prepare"));
        load();
        exec(largeCache);
    } catch (...) {
        sqlite3_finalize(m_upsert);
        sqlite3_finalize(m_delete);
        sqlite3_finalize(m_select);
        sqlite3_finalize(m_rowOf);
        sqlite3_close(m_db);
        throw;
    }
}

PreferencesStore::~PreferencesStore() {
    sqlite3_finalize(m_upsert);
    sqlite3_finalize(m_delete);
    sqlite3_finalize(m_select);
    sqlite3_finalize(m_rowOf);
    sqlite3_close(m_db);
}

namespace {

QString& pathOverride() {
    static QString path;
    return path;
}

} // namespace

void PreferencesStore::setDefaultPath(const QString& path) {
    pathOverride() = path;
}

QString PreferencesStore::defaultPath() {
    if (!pathOverride().isEmpty())
        return pathOverride();
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return dir + QStringLiteral("/preferences.sqlite");
}

PreferencesStore& PreferencesStore::shared() {
    static PreferencesStore store(defaultPath());
    return store;
}

namespace {

// A full disk is said in the user's words; any other failure in SQLite's.
const QString diskFull = QStringLiteral("недостаточно места на диске");

bool isDiskFull(sqlite3* db) {
    return (sqlite3_extended_errcode(db) & 0xff) == SQLITE_FULL;
}

} // namespace

// Before anything is written: a store damaged in the middle (its header sound) would otherwise take
// writes that end in the damaged pages, and read back empty or half. It is left exactly as it is.
void PreferencesStore::checkIntegrity() {
    sqlite3_stmt* statement = nullptr;
    QString verdict;
    if (sqlite3_prepare_v2(m_db, "PRAGMA quick_check(1)", -1, &statement, nullptr) == SQLITE_OK) {
        if (sqlite3_step(statement) == SQLITE_ROW)
            verdict = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        else
            verdict = QString::fromUtf8(sqlite3_errmsg(m_db));
    } else {
        verdict = QString::fromUtf8(sqlite3_errmsg(m_db));
    }
    sqlite3_finalize(statement);
    if (verdict == QLatin1String("ok"))
        return;
    verdict = verdict.simplified(); // SQLite's report runs over several lines
    throw StoreError(QStringLiteral("The preferences store %1 is damaged (%2). It was not changed; move it away "
                                    "or restore a copy to start afresh")
                         .arg(m_path, verdict));
}

void PreferencesStore::fail(const QString& what) const {
    if (isDiskFull(m_db))
        throw StoreError(diskFull);
    throw StoreError(
        QStringLiteral("Preferences store %1 failed: %2").arg(what, QString::fromUtf8(sqlite3_errmsg(m_db))));
}

void PreferencesStore::exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const QString message = QString::fromUtf8(error ? error : "unknown error");
        sqlite3_free(error);
        if (isDiskFull(m_db))
            throw StoreError(diskFull);
        throw StoreError(QStringLiteral("Preferences store failed: %1 (%2)").arg(message, QString::fromUtf8(sql)));
    }
}

namespace {

// The value of the current row of statement, whose columns from `first` on are type and value; none
// for a type this version does not know (left in the file, not offered).
std::optional<PrefValue> columnValue(sqlite3_stmt* statement, int first) {
    switch (sqlite3_column_int(statement, first)) {
    case Text: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, first + 1));
        return PrefValue(QString::fromUtf8(text, sqlite3_column_bytes(statement, first + 1)));
    }
    case Integer:
        return PrefValue(static_cast<qint64>(sqlite3_column_int64(statement, first + 1)));
    case Boolean:
        return PrefValue(sqlite3_column_int(statement, first + 1) != 0);
    default:
        return std::nullopt;
    }
}

// The keys after every key that starts with prefix: the prefix with its last character raised by one.
QByteArray pastPrefix(const QString& prefix) {
    QByteArray end = prefix.toUtf8();
    end.back() = static_cast<char>(end.back() + 1);
    return end;
}

} // namespace

void PreferencesStore::eachRowAroundRecords(const char* sql, const std::function<void(sqlite3_stmt*)>& row) const {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(m_db, sql, -1, &raw, nullptr) != SQLITE_OK)
        fail(QStringLiteral("read"));
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> select(raw, &sqlite3_finalize);
    const QByteArray from = recordPrefix.toUtf8();
    const QByteArray to = pastPrefix(recordPrefix);
    sqlite3_bind_text(raw, 1, from.constData(), static_cast<int>(from.size()), SQLITE_STATIC);
    sqlite3_bind_text(raw, 2, to.constData(), static_cast<int>(to.size()), SQLITE_STATIC);
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW)
        row(raw);
    if (rc != SQLITE_DONE)
        fail(QStringLiteral("read"));
}

namespace {

// Points blob (opened on first use) at the value of row; false when that fails.
bool openValue(sqlite3* db, sqlite3_blob*& blob, sqlite3_int64 row) {
    return (blob ? sqlite3_blob_reopen(blob, row) : sqlite3_blob_open(db, "main", "kv", "value", row, 0, &blob)) ==
           SQLITE_OK;
}

// The whole value blob points at, read from the file straight into a buffer of its own: through a statement a
// long text would first be put together in SQLite's memory and then copied out of it.
std::optional<QByteArray> readValue(sqlite3_blob* blob) {
    QByteArray text(sqlite3_blob_bytes(blob), Qt::Uninitialized);
    if (sqlite3_blob_read(blob, text.data(), static_cast<int>(text.size()), 0) != SQLITE_OK)
        return std::nullopt;
    return text;
}

} // namespace

void PreferencesStore::load() {
    // Two ranges of the key index, around the records, so that their pages are not read at all. A text is
    // read through a blob handle, which tells its size before reading it: a long one is left in the file.
    constexpr const char* columns =
        "key, type, CASE WHEN type = 0 AND typeof(value) = 'text' THEN NULL ELSE value END, "
        "type = 0 AND typeof(value) = 'text', rowid";
    static const std::string sql = std::string("SELECT ") + columns + " FROM kv WHERE key < ?1 UNION ALL SELECT " +
                                   columns + " FROM kv WHERE key >= ?2";
    sqlite3_blob* blob = nullptr;
    const auto closeBlob = qScopeGuard([&blob] { sqlite3_blob_close(blob); });
    eachRowAroundRecords(sql.c_str(), [&](sqlite3_stmt* select) {
        const auto* keyText = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
        QString key = QString::fromUtf8(keyText, sqlite3_column_bytes(select, 0));
        if (sqlite3_column_int(select, 3) == 0) {
            if (std::optional<PrefValue> value = columnValue(select, 1))
                m_values.insert(std::move(key), std::move(*value));
            return;
        }
        if (!openValue(m_db, blob, sqlite3_column_int64(select, 4)))
            fail(QStringLiteral("read of %1").arg(key));
        if (sqlite3_blob_bytes(blob) >= longText) {
            m_unread.insert(std::move(key));
            return;
        }
        const std::optional<QByteArray> text = readValue(blob);
        if (!text)
            fail(QStringLiteral("read of %1").arg(key));
        m_values.insert(std::move(key), PrefValue(QString::fromUtf8(*text)));
    });
}

std::optional<QByteArray> PreferencesStore::readText(const QString& key) const {
    const QByteArray keyUtf8 = key.toUtf8();
    sqlite3_reset(m_rowOf);
    sqlite3_bind_text(m_rowOf, 1, keyUtf8.constData(), static_cast<int>(keyUtf8.size()), SQLITE_STATIC);
    const int rc = sqlite3_step(m_rowOf);
    const sqlite3_int64 row = rc == SQLITE_ROW ? sqlite3_column_int64(m_rowOf, 0) : 0;
    sqlite3_reset(m_rowOf);
    sqlite3_clear_bindings(m_rowOf);
    if (rc == SQLITE_DONE)
        return std::nullopt;
    const ReadOnce readOnce(m_db, m_depth > 0);
    sqlite3_blob* blob = nullptr;
    const auto closeBlob = qScopeGuard([&blob] { sqlite3_blob_close(blob); });
    std::optional<QByteArray> text;
    if (rc != SQLITE_ROW || !openValue(m_db, blob, row) || !(text = readValue(blob)))
        fail(QStringLiteral("read of %1").arg(key));
    return text;
}

std::optional<PrefValue> PreferencesStore::readRecord(const QString& key) const {
    const QByteArray keyUtf8 = key.toUtf8();
    sqlite3_reset(m_select);
    sqlite3_bind_text(m_select, 1, keyUtf8.constData(), static_cast<int>(keyUtf8.size()), SQLITE_STATIC);
    const int rc = sqlite3_step(m_select);
    std::optional<PrefValue> value;
    if (rc == SQLITE_ROW)
        value = columnValue(m_select, 0);
    sqlite3_reset(m_select);
    sqlite3_clear_bindings(m_select);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        fail(QStringLiteral("read of %1").arg(key));
    return value;
}

bool PreferencesStore::contains(const QString& key) const {
    return isRecord(key) ? readRecord(key).has_value() : m_values.contains(key) || m_unread.contains(key);
}

namespace {
std::atomic<quint64> passesOverRecords{0};
} // namespace

quint64 PreferencesStore::recordPasses() {
    return passesOverRecords.load(std::memory_order_relaxed);
}

void PreferencesStore::forEachRecord(const std::function<void(QByteArrayView key, QByteArrayView value)>& visit) const {
    passesOverRecords.fetch_add(1, std::memory_order_relaxed);
    const qsizetype prefixSize = recordPrefix.toUtf8().size();
    const ReadOnce readOnce(m_db, m_depth > 0);
    // The table in its own order: through the key index every row would be a seek of its own.
    eachRowAroundRecords("SELECT key, value FROM kv NOT INDEXED WHERE key >= ?1 AND key < ?2 AND type = 0",
                         [&](sqlite3_stmt* select) {
                             const auto* key = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
                             const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(select, 1));
                             visit(QByteArrayView(key + prefixSize, sqlite3_column_bytes(select, 0) - prefixSize),
                                   QByteArrayView(value, sqlite3_column_bytes(select, 1)));
                         });
}

QStringList PreferencesStore::keys() const {
    QStringList keys = m_values.keys() + m_unread.values();
    eachRowAroundRecords("SELECT key FROM kv WHERE key >= ?1 AND key < ?2", [&keys](sqlite3_stmt* select) {
        const auto* key = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
        keys.append(QString::fromUtf8(key, sqlite3_column_bytes(select, 0)));
    });
    return keys;
}

QStringList PreferencesStore::keys(const QString& prefix) const {
    QStringList keys;
    if (prefix.startsWith(recordPrefix) || recordPrefix.startsWith(prefix)) {
        keys = this->keys();
        keys.removeIf([&prefix](const QString& key) { return !key.startsWith(prefix); });
        return keys;
    }
    for (const QString& key : m_values.keys() + m_unread.values()) {
        if (key.startsWith(prefix))
            keys.append(key);
    }
    return keys;
}

qsizetype PreferencesStore::size() const {
    return keys().size();
}

std::optional<PrefValue> PreferencesStore::value(const QString& key) const {
    if (isRecord(key))
        return readRecord(key);
    if (const auto it = m_values.constFind(key); it != m_values.constEnd())
        return *it;
    if (!m_unread.contains(key))
        return std::nullopt;
    const std::optional<QByteArray> text = readText(key);
    m_unread.remove(key);
    if (!text)
        return std::nullopt;
    return *m_values.insert(key, PrefValue(QString::fromUtf8(*text)));
}

std::optional<QByteArray> PreferencesStore::textUtf8(const QString& key) const {
    if (m_unread.contains(key))
        return readText(key);
    const std::optional<PrefValue> stored = value(key);
    if (const QString* text = stored ? std::get_if<QString>(&*stored) : nullptr)
        return text->toUtf8();
    return std::nullopt;
}

QString PreferencesStore::typeName(const PrefValue& value) {
    switch (value.index()) {
    case 0:
        return QStringLiteral("text");
    case 1:
        return QStringLiteral("whole number");
    default:
        return QStringLiteral("boolean");
    }
}

namespace {

template <typename T>
std::optional<T> typed(const std::optional<PrefValue>& value, const QString& key, const char* wanted) {
    if (!value)
        return std::nullopt;
    if (const T* v = std::get_if<T>(&*value))
        return *v;
    throw TypeError(QStringLiteral("The stored value of %1 is a %2, not a %3")
                        .arg(key, PreferencesStore::typeName(*value), QString::fromLatin1(wanted)));
}

} // namespace

std::optional<QString> PreferencesStore::getString(const QString& key) const {
    return typed<QString>(value(key), key, "text");
}

std::optional<qint64> PreferencesStore::getInt(const QString& key) const {
    return typed<qint64>(value(key), key, "whole number");
}

std::optional<bool> PreferencesStore::getBool(const QString& key) const {
    return typed<bool>(value(key), key, "boolean");
}

void PreferencesStore::remember(const QString& key) {
    if (m_depth > 0 && !m_journal.contains(key))
        m_journal.insert(key, value(key));
}

void PreferencesStore::set(const QString& key, const PrefValue& value) {
    const bool record = isRecord(key);
    if (!record)
        remember(key); // before the write, which a long text still in the file would be read after
    const QByteArray keyUtf8 = key.toUtf8();
    sqlite3_reset(m_upsert);
    sqlite3_bind_text(m_upsert, 1, keyUtf8.constData(), static_cast<int>(keyUtf8.size()), SQLITE_STATIC);
    QByteArray text;
    switch (value.index()) {
    case 0:
        text = std::get<QString>(value).toUtf8();
        sqlite3_bind_int(m_upsert, 2, Text);
        sqlite3_bind_text(m_upsert, 3, text.constData(), static_cast<int>(text.size()), SQLITE_STATIC);
        break;
    case 1:
        sqlite3_bind_int(m_upsert, 2, Integer);
        sqlite3_bind_int64(m_upsert, 3, std::get<qint64>(value));
        break;
    default:
        sqlite3_bind_int(m_upsert, 2, Boolean);
        sqlite3_bind_int(m_upsert, 3, std::get<bool>(value) ? 1 : 0);
        break;
    }
    step(m_upsert, QStringLiteral("write of %1").arg(key));
    if (record)
        return; // the file alone holds it, and a rollback restores it there
    m_unread.remove(key);
    m_values.insert(key, value);
}

void PreferencesStore::step(sqlite3_stmt* statement, const QString& what) {
    const int rc = sqlite3_step(statement);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    if (rc != SQLITE_DONE)
        fail(what);
}

void PreferencesStore::setRecordText(const QString& key, QByteArrayView utf8) {
    if (!isRecord(key)) {
        setString(key, QString::fromUtf8(utf8)); // kept in memory too
        return;
    }
    const QByteArray keyUtf8 = key.toUtf8();
    sqlite3_reset(m_upsert);
    sqlite3_bind_text(m_upsert, 1, keyUtf8.constData(), static_cast<int>(keyUtf8.size()), SQLITE_STATIC);
    sqlite3_bind_int(m_upsert, 2, Text);
    sqlite3_bind_text(m_upsert, 3, utf8.data(), static_cast<int>(utf8.size()), SQLITE_STATIC);
    step(m_upsert, QStringLiteral("write of %1").arg(key));
}

void PreferencesStore::remove(const QString& key) {
    const bool record = isRecord(key);
    if (!record)
        remember(key);
    const QByteArray keyUtf8 = key.toUtf8();
    sqlite3_reset(m_delete);
    sqlite3_bind_text(m_delete, 1, keyUtf8.constData(), static_cast<int>(keyUtf8.size()), SQLITE_STATIC);
    step(m_delete, QStringLiteral("removal of %1").arg(key));
    if (record)
        return;
    m_unread.remove(key);
    m_values.remove(key);
}

void PreferencesStore::clear() {
    if (m_depth > 0) {
        for (const QString& key : m_values.keys() + m_unread.values())
            remember(key);
    }
    exec("DELETE FROM kv");
    m_values.clear();
    m_unread.clear();
}

void PreferencesStore::begin() {
    if (m_depth == 0) {
        exec("BEGIN IMMEDIATE");
        m_failed = false;
        m_journal.clear();
    }
    ++m_depth;
}

void PreferencesStore::beforeCommit(const void* owner, std::function<void()> flush, std::function<void()> discard) {
    for (const CommitHook& hook : m_commitHooks) {
        if (hook.owner == owner)
            return;
    }
    m_commitHooks.push_back({owner, std::move(flush), std::move(discard)});
}

void PreferencesStore::end(bool commit) {
    if (!commit)
        m_failed = true;
    std::exception_ptr hookError;
    if (m_depth == 1 && !m_failed) {
        try {
            for (size_t i = 0; i < m_commitHooks.size(); ++i) // a flush may register another hook
                m_commitHooks[i].flush();
        } catch (...) {
            hookError = std::current_exception();
            m_failed = true;
        }
    }
    if (--m_depth > 0)
        return;
    std::vector<CommitHook> hooks = std::exchange(m_commitHooks, {});
    if (!m_failed && sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
        m_journal.clear();
        return;
    }
    const bool commitFailed = !m_failed;
    const bool full = isDiskFull(m_db);
    const QString reason = QString::fromUtf8(sqlite3_errmsg(m_db));
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    for (auto it = m_journal.cbegin(); it != m_journal.cend(); ++it) {
        if (it.value())
            m_values.insert(it.key(), *it.value());
        else
            m_values.remove(it.key());
    }
    m_journal.clear();
    for (const CommitHook& hook : hooks) {
        if (hook.discard)
            hook.discard();
    }
    if (hookError)
        std::rethrow_exception(hookError);
    if (commitFailed)
        throw StoreError(full ? diskFull : QStringLiteral("Preferences store commit failed: %1").arg(reason));
}

PreferencesStore::Transaction::Transaction(PreferencesStore& store)
    : m_store(&store), m_uncaught(std::uncaught_exceptions()) {
    m_store->begin();
}

PreferencesStore::Transaction::~Transaction() {
    if (m_done)
        return;
    const bool unwinding = std::uncaught_exceptions() > m_uncaught;
    try {
        m_store->end(!unwinding);
    } catch (...) {
        // A failed commit has already been rolled back; a destructor has no one to tell.
    }
}

void PreferencesStore::Transaction::commit() {
    if (m_done)
        return;
    m_done = true;
    m_store->end(true);
}

void PreferencesStore::Transaction::rollback() {
    if (m_done)
        return;
    m_done = true;
    m_store->end(false);
}
