#pragma once

#include "dto/Pair.h"
#include "storage/PreferencesStore.h"
#include "storage/RecordIndex.h"
#include "utils/Utils.h"

#include <optional>
#include <vector>

// A store of routing rules of one kind: the identifier list under listKey and each rule as compact
// JSON under entryPrefix + "_" + identifier. Record needs toJsonText() and fromJsonText().
template <typename Record> class RulesetStore {
public:
    using List = std::vector<Pair<QString, Record>>;

    RulesetStore(PreferencesStore& store, const QString& listKey, const QString& entryPrefix)
        : m_store(store), m_index(store, listKey), m_entryPrefix(entryPrefix + QLatin1Char('_')) {}

    [[nodiscard]] QStringList decodeRulesetList() { return m_index.ids(); }
    void encodeRulesetList(const QStringList& ids) { m_index.assign(ids); }

    // None for an empty identifier or a missing entry.
    [[nodiscard]] std::optional<Record> decodeRuleset(const QString& id) {
        if (id.isEmpty())
            return std::nullopt;
        const std::optional<QString> text = m_store.getString(m_entryPrefix + id);
        if (!text)
            return std::nullopt;
        return Record::fromJsonText(*text);
    }

    // Saves under id, or under a new identifier when id is empty; a rule new to the list is appended.
    QString encodeRuleset(const QString& id, const Record& record) {
        const QString used = id.isEmpty() ? Utils::getUuid() : id;
        const QString text = record.toJsonText();
        auto transaction = m_store.transaction();
        m_store.setString(m_entryPrefix + used, text);
        if (id.isEmpty() || !m_index.contains(id))
            m_index.append(used);
        transaction.commit();
        return used;
    }

    void removeRuleset(const QString& id) {
        if (id.isEmpty())
            return;
        auto transaction = m_store.transaction();
        m_store.remove(m_entryPrefix + id);
        m_index.removeFirst(id);
        transaction.commit();
    }

    // Every listed rule that has an entry, in list order.
    [[nodiscard]] List decodeRulesets() {
        List list;
        const QStringList ids = m_index.ids();
        for (const QString& id : ids) {
            if (std::optional<Record> record = decodeRuleset(id))
                list.push_back({id, std::move(*record)});
        }
        return list;
    }
    [[nodiscard]] List getRulesets() { return decodeRulesets(); }
    [[nodiscard]] QStringList getRulesetList() {
        QStringList ids;
        for (const auto& pair : decodeRulesets())
            ids.append(pair.first);
        return ids;
    }

protected:
    PreferencesStore& m_store;

private:
    RecordIndex m_index;
    QString m_entryPrefix;
};
