#pragma once

#include "storage/PreferencesStore.h"

#include <QByteArrayView>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <memory>
#include <optional>
#include <vector>

// The identifier list of a record store: a JSON array of identifiers under one key of the
// preferences store, in order of addition.
//
// The parsed list is kept together with the stored text it came from and reused while that text is
// unchanged, so the store stays the only copy. Inside a transaction, changes stay in memory and the
// list is written once, just before the commit; a rollback drops them. A bulk save is therefore
// linear instead of re-reading and re-writing the whole list for every record.
class RecordIndex {
public:
    RecordIndex(PreferencesStore& store, QString key);
    RecordIndex(const RecordIndex&) = delete;
    RecordIndex& operator=(const RecordIndex&) = delete;

    // The identifiers; an absent key gives an empty list. A stored value that is not a JSON array of
    // texts raises FormatError.
    [[nodiscard]] const QStringList& ids();
    [[nodiscard]] bool contains(const QString& id);

    void append(const QString& id);
    // Takes out the first occurrence; false when the list does not hold it.
    bool removeFirst(const QString& id);
    // Takes out the first occurrence of each identifier in one pass over the list.
    void removeFirstOfEach(const QSet<QString>& ids);
    void assign(const QStringList& ids);

    // The identifiers of a list as our own writer stores it (compact, no escapes: ["a","b"]), as views
    // into text, with no copy; none for any other form, which only the JSON reader takes.
    [[nodiscard]] static std::optional<std::vector<QStringView>> plainIds(QStringView text);
    // The same, of the list's UTF-8.
    [[nodiscard]] static std::optional<std::vector<QByteArrayView>> plainIds(QByteArrayView utf8);

private:
    void refresh();
    void changed();
    void flush();
    void discard();

    PreferencesStore& m_store;
    QString m_key;
    QStringList m_ids;
    // Occurrences of each identifier, for contains(); counted when first needed (a listing never needs
    // them).
    [[nodiscard]] const QHash<QString, int>& counts();
    QHash<QString, int> m_counts;
    bool m_counted = false;
    std::optional<QString> m_source; // the stored text m_ids was read from or written as
    bool m_loaded = false;
    bool m_pending = false; // changed in memory, written before the transaction commits
    // What the store's commit hooks hold; they do nothing once this index is gone.
    std::shared_ptr<RecordIndex*> m_self = std::make_shared<RecordIndex*>(this);
};
