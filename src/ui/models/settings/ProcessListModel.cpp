#include "ProcessListModel.h"

ProcessListModel::ProcessListModel(QObject* parent)
    : QAbstractListModel(parent), m_systemPrefixes(SystemUtil::systemFolderPrefixes()) {}

int ProcessListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_shown.size());
}

QVariant ProcessListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_shown.size())
        return {};
    const ProcessEntry& entry = m_all[m_shown[index.row()]];
    switch (role) {
    case LabelRole:
        return entry.label();
    case PathRole:
        return entry.path;
    case IconRole:
        return entry.iconBytes.value_or(QByteArray());
    default:
        return {};
    }
}

QHash<int, QByteArray> ProcessListModel::roleNames() const {
    return {{LabelRole, "label"}, {PathRole, "path"}, {IconRole, "iconBytes"}};
}

void ProcessListModel::setSearch(const QString& search) {
    if (search == m_search)
        return;
    m_search = search;
    refilter();
    emit filterChanged();
}

void ProcessListModel::setExcludeSystem(bool exclude) {
    if (exclude == m_excludeSystem)
        return;
    m_excludeSystem = exclude;
    refilter();
    emit filterChanged();
}

void ProcessListModel::load() {
    setEntries(SystemUtil::getProcessList());
}

void ProcessListModel::setEntries(const QList<ProcessEntry>& entries) {
    m_all = SystemUtil::prepareProcessList(entries);
    m_search.clear();
    m_excludeSystem = false;
    refilter();
    emit filterChanged();
}

void ProcessListModel::refilter() {
    beginResetModel();
    m_shown.clear();
    for (int i = 0; i < m_all.size(); ++i) {
        if (SystemUtil::passesFilter(m_all[i], m_search, m_excludeSystem, m_systemPrefixes))
            m_shown.append(i);
    }
    endResetModel();
}

QVariantMap ProcessListModel::entryAt(int row) const {
    if (row < 0 || row >= m_shown.size())
        return {};
    const ProcessEntry& entry = m_all[m_shown[row]];
    QVariantMap map{{QStringLiteral("pid"), entry.pid},
                    {QStringLiteral("path"), entry.path},
                    {QStringLiteral("processName"), entry.processName}};
    if (entry.displayName)
        map.insert(QStringLiteral("displayName"), *entry.displayName);
    if (entry.icon)
        map.insert(QStringLiteral("icon"), QVariant::fromValue(*entry.icon));
    if (entry.iconBytes)
        map.insert(QStringLiteral("iconBytes"), *entry.iconBytes);
    return map;
}
