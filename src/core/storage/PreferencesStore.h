#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// A stored value: text, whole number or boolean, kept apart by type.
using PrefValue = std::variant<QString, qint64, bool>;

// The per-user key-value store that holds every persistent value of the program.
// One SQLite file (mode 0600, WAL journal). The table is read into memory when the store is opened,
// except the rows of configuration records (keys starting with recordPrefix), of which a profile may
// hold a hundred thousand: the store reads those from the file whenever they are asked for (ConfigsManager
// keeps each parsed configuration above it while its stored text stays the same). Other reads are
// served from memory; every write goes to SQLite first and to memory after it succeeded. A
// Transaction batches writes into one commit: either all of them land or none.
// A long text (such as the identifier list of a large profile, megabytes) stays in the file too until it
// is first read as a QString, and a reader that wants its UTF-8 (textUtf8) gets it from the file with no
// conversion. The store belongs to one thread: reads may fill its memory, so they are not safe to share
// either.
class PreferencesStore {
public:
    // Keys of rows that stay in the file until they are asked for.
    static inline const QString recordPrefix = QStringLiteral("config_");

    // Opens (creating when needed) the store file at path. Throws StoreError.
    explicit PreferencesStore(const QString& path);
    ~PreferencesStore();
    PreferencesStore(const PreferencesStore&) = delete;
    PreferencesStore& operator=(const PreferencesStore&) = delete;

    // The process-wide store in the user's application data folder.
    static PreferencesStore& shared();
    static QString defaultPath();
    // Puts the process-wide store at path instead (a profile of its own). Only before shared() is
    // first used: the store is opened once.
    static void setDefaultPath(const QString& path);

    [[nodiscard]] const QString& path() const { return m_path; }

    [[nodiscard]] std::optional<PrefValue> value(const QString& key) const;
    [[nodiscard]] bool contains(const QString& key) const;
    [[nodiscard]] QStringList keys() const;
    // The keys that start with prefix; without reading the records when the prefix is not theirs.
    [[nodiscard]] QStringList keys(const QString& prefix) const;
    [[nodiscard]] qsizetype size() const;
    // Visits the text rows whose keys start with recordPrefix in one pass over the file, in the order
    // the rows were first written: the key without the prefix and the value, as UTF-8 that lives only
    // during the call.
    void forEachRecord(const std::function<void(QByteArrayView key, QByteArrayView value)>& visit) const;
    // How many such passes every store of the process has made: each is a read of the whole record
    // table, the costly thing at a hundred thousand configurations.
    [[nodiscard]] static quint64 recordPasses();

    // Typed reads: absent when nothing is stored; a value of another type raises TypeError.
    [[nodiscard]] std::optional<QString> getString(const QString& key) const;
    [[nodiscard]] std::optional<qint64> getInt(const QString& key) const;
    [[nodiscard]] std::optional<bool> getBool(const QString& key) const;
    // A text as UTF-8, none when absent or not a text: a long one not yet read comes from the file as it
    // is stored, with no conversion, and is not kept.
    [[nodiscard]] std::optional<QByteArray> textUtf8(const QString& key) const;

    void set(const QString& key, const PrefValue& value);
    void setString(const QString& key, const QString& value) { set(key, PrefValue(value)); }
    void setInt(const QString& key, qint64 value) { set(key, PrefValue(value)); }
    void setBool(const QString& key, bool value) { set(key, PrefValue(value)); }
    // Stores a text given as UTF-8, as setString would: for bulk writes of records whose texts are made
    // as UTF-8.
    void setRecordText(const QString& key, QByteArrayView utf8);
    void remove(const QString& key);
    void clear();

    // Batches writes into one commit. Nested scopes join the outermost one. Leaving the outermost
    // scope commits; leaving it by an exception (or calling rollback()) undoes every write made
    // inside, in the file and in memory.
    class Transaction {
    public:
        explicit Transaction(PreferencesStore& store);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        void commit();
        void rollback();

    private:
        PreferencesStore* m_store;
        int m_uncaught;
        bool m_done = false;
    };
    [[nodiscard]] Transaction transaction() { return Transaction(*this); }
    [[nodiscard]] bool inTransaction() const { return m_depth > 0; }

    // Lets a caller keep a derived value (such as an identifier list) in memory during a transaction
    // and write it once: flush runs right before the outermost transaction commits, inside it, so its
    // writes land in the same commit; one registration per owner however often it is asked. When the
    // transaction rolls back instead (a flush that throws rolls it back too), discard runs after the
    // rollback. Must be called inside a transaction.
    void beforeCommit(const void* owner, std::function<void()> flush, std::function<void()> discard);

    static QString typeName(const PrefValue& value);

private:
    void exec(const char* sql);
    // Runs a bound write statement to its end and makes it ready for the next; fails with `what`.
    void step(sqlite3_stmt* statement, const QString& what);
    void load();
    [[nodiscard]] static bool isRecord(const QString& key) { return key.startsWith(recordPrefix); }
    [[nodiscard]] std::optional<PrefValue> readRecord(const QString& key) const;
    // Runs sql with ?1 bound to recordPrefix and ?2 to the first key past it, calling row for each
    // row; the statement is finalized also when row throws.
    void eachRowAroundRecords(const char* sql, const std::function<void(sqlite3_stmt*)>& row) const;
    void remember(const QString& key);
    void begin();
    void end(bool commit);
    [[noreturn]] void fail(const QString& what) const;
    void checkIntegrity();

    QString m_path;
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_upsert = nullptr;
    sqlite3_stmt* m_delete = nullptr;
    sqlite3_stmt* m_select = nullptr;
    sqlite3_stmt* m_rowOf = nullptr;
    // The values in memory, and the keys of long texts still only in the file: a key is in one of the two
    // at most, and moves to m_values when its text is first read as a QString.
    mutable QHash<QString, PrefValue> m_values;
    mutable QSet<QString> m_unread;
    // The text of key as the file holds it; none when the file has no text under key.
    [[nodiscard]] std::optional<QByteArray> readText(const QString& key) const;

    int m_depth = 0;
    bool m_failed = false;
    bool m_readOnly = false; // the file cannot be written: opened as it is, and every write fails
    // Values as they were before the running transaction first touched each key.
    QHash<QString, std::optional<PrefValue>> m_journal;
    struct CommitHook {
        const void* owner;
        std::function<void()> flush;
        std::function<void()> discard;
    };
    std::vector<CommitHook> m_commitHooks;
};
