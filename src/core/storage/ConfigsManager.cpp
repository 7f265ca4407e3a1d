#include "ConfigsManager.h"

#include "utils/Utils.h"

namespace {

bool sameText(const QString& a, const QString& b) {
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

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
    m_parsed.emplace(used, Parsed{text, std::move(configuration)});
    if (id.isEmpty() || !m_index.contains(id)) {
        m_index.append(used);
        setSelectedConfig(used);
    }
    transaction.commit();
    return used;
}

template <typename Visit> void ConfigsManager::forEachSubConfig(const QString& subscriptionId, Visit visit) {
    const QStringList ids = m_index.ids();
    for (const QString& id : ids) {
        const Configuration* configuration = parsedConfig(id);
        if (configuration && configuration->subscriptionId == subscriptionId)
            visit(id, *configuration);
    }
}

ConfigurationList ConfigsManager::getConfigurations() {
    return getSubConfigurations(QString());
}

ConfigurationList ConfigsManager::getSubConfigurations(const QString& subscriptionId) {
    ConfigurationList list;
    forEachSubConfig(subscriptionId, [&list](const QString& id, const Configuration& configuration) {
        list.push_back({id, configuration});
    });
    return list;
}

QStringList ConfigsManager::getSubConfigIds(const QString& subscriptionId) {
    QStringList list;
    forEachSubConfig(subscriptionId, [&list](const QString& id, const Configuration&) { list.append(id); });
    return list;
}

std::optional<QString> ConfigsManager::getSelectedConfig() const {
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
        const bool registered = m_pendingSelection.has_value();
        m_pendingSelection = id;
        if (!registered) {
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
    if (!selected || !m_index.contains(*selected))
        return std::nullopt;
    return decodeConfig(*selected);
}

void ConfigsManager::removeConfig(const QString& id) {
    if (id.isEmpty())
        return;
    auto transaction = m_store.transaction();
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
    if (m_selected == id)
        return;
    m_selected = id;
    emit selectedConfigNotifierChanged(m_selected);
}
