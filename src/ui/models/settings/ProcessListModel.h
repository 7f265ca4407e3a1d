#pragma once

#include "utils/SystemUtil.h"

#include <QAbstractListModel>
#include <QQmlEngine>
#include <QVariantMap>

// The rows of the process pick ("Запущенные процессы"): the running processes without duplicate
// paths, with their icons, sorted by label, filtered by the search text and "Исключить системные".
// Nothing is cached: each load() enumerates the processes again.
class ProcessListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY filterChanged)
    Q_PROPERTY(bool excludeSystem READ excludeSystem WRITE setExcludeSystem NOTIFY filterChanged)

public:
    enum Role { LabelRole = Qt::UserRole + 1, PathRole, IconRole };

    explicit ProcessListModel(QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] QString search() const { return m_search; }
    void setSearch(const QString& search);
    [[nodiscard]] bool excludeSystem() const { return m_excludeSystem; }
    void setExcludeSystem(bool exclude);

    // Reads the running processes; the search text and the flag start afresh.
    Q_INVOKABLE void load();
    // Shows the given entries instead of the running processes (prepared as load() prepares them).
    void setEntries(const QList<ProcessEntry>& entries);
    void setSystemPrefixes(const QStringList& prefixes) { m_systemPrefixes = prefixes; }
    // The entry of a shown row, with the keys pid, path, processName and, when present, displayName,
    // icon and iconBytes.
    Q_INVOKABLE QVariantMap entryAt(int row) const;

signals:
    void filterChanged();

private:
    void refilter();

    QList<ProcessEntry> m_all;
    QList<int> m_shown;
    QString m_search;
    bool m_excludeSystem = false;
    QStringList m_systemPrefixes;
};
