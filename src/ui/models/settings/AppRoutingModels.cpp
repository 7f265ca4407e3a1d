#include "AppRoutingModels.h"

#include "RoutingModels.h"
#include "ProcessList.h"
#include "log/LogUtil.h"
#include "utils/Errors.h"

#include <QUrl>

RoutingAppSettingsModel::RoutingAppSettingsModel(SettingsStores stores, QString ownExecutable, QObject* parent)
    : QObject(parent), m_stores(stores), m_ownExecutable(std::move(ownExecutable)) {}

void RoutingAppSettingsModel::load() {
    m_proxyMode = m_stores.settings->isProxyMode();
    m_bypassApps = m_stores.settings->getPreferenceValue(AppConfig::prefVpnBypassApps);
    m_ids = m_stores.apps->getRulesetList();
    ++m_generation;
    emit loaded();
}

QString RoutingAppSettingsModel::toggleFeature() {
    if (m_proxyMode)
        return QStringLiteral("Недоступно в режиме прокси");
    m_stores.settings->setPreferenceValue(AppConfig::prefVpnBypassApps, !m_bypassApps);
    load();
    return {};
}

RulesetApp RoutingAppSettingsModel::newRule(const QString& remarks, const QString& processName,
                                            const QString& processPath) {
    RulesetApp rule;
    rule.remarks = remarks;
    rule.network = QString();
    rule.protocol = QStringLiteral("http,tls,quic");
    rule.outbound = QStringLiteral("direct");
    rule.processName = processName;
    rule.processPath = processPath;
    rule.enabled = true;
    return rule;
}

QString RoutingAppSettingsModel::addFromFile(const QString& file) {
    try {
        const QUrl url(file);
        const QString path = url.isLocalFile() ? url.toLocalFile() : file;
        if (path.isEmpty())
            return {};
        const QString name = QString::fromStdString(platform::fileNameOf(path.toStdString()));
        if (name == m_ownExecutable)
            return QStringLiteral("Действие отменено");
        const QString remarks = SystemUtil::getFileDescription(path).value_or(name);
        m_stores.apps->encodeRuleset(QString(), newRule(remarks, name, path));
        load();
    } catch (...) {
        LogUtil::addAppLog(QStringLiteral("При импорте возникла ошибка: ") + errorText(std::current_exception()));
    }
    return {};
}

QString RoutingAppSettingsModel::addFromProcess(const QVariantMap& entry) {
    const QString processName = entry.value(QStringLiteral("processName")).toString();
    if (processName == m_ownExecutable)
        return QStringLiteral("Действие отменено");
    QString remarks = entry.value(QStringLiteral("displayName")).toString();
    if (remarks.isEmpty())
        remarks = processName.isEmpty() && !entry.contains(QStringLiteral("processName")) ? QStringLiteral("Unknown")
                                                                                          : processName;
    m_stores.apps->encodeRuleset(QString(),
                                 newRule(remarks, processName, entry.value(QStringLiteral("path")).toString()));
    load();
    return {};
}

void RoutingAppSettingsModel::clearAll() {
    for (const QString& id : std::as_const(m_ids))
        m_stores.apps->removeRuleset(id);
    load();
}

RulesetAppItemModel::RulesetAppItemModel(SettingsStores stores, QObject* parent) : QObject(parent), m_stores(stores) {}

void RulesetAppItemModel::setRuleId(const QString& id) {
    if (id == m_id)
        return;
    m_id = id;
    emit ruleIdChanged();
    load();
}

void RulesetAppItemModel::load() {
    try {
        m_rule = m_stores.apps->decodeRuleset(m_id);
    } catch (const KelmoraError&) {
        m_rule.reset();
    }
    m_icon = m_rule ? SystemUtil::extractExeIconToPng(m_rule->processPath).value_or(QByteArray()) : QByteArray();
    emit loaded();
}

void RulesetAppItemModel::setEnabled(bool enabled) {
    if (!m_rule)
        return;
    RulesetApp changed = *m_rule;
    changed.enabled = enabled;
    m_stores.apps->encodeRuleset(m_id, changed);
    load();
}

RoutingAppEditModel::RoutingAppEditModel(SettingsStores stores, QObject* parent) : QObject(parent), m_stores(stores) {}

void RoutingAppEditModel::setRuleId(const QString& id) {
    if (id == m_id)
        return;
    m_id = id;
    emit ruleIdChanged();
}

void RoutingAppEditModel::load() {
    if (m_status == Status::Ready)
        return;
    try {
        m_rule = m_stores.apps->decodeRuleset(m_id).value_or(RulesetApp{});
    } catch (...) {
        m_error = QStringLiteral("Ошибка: ") + errorText(std::current_exception());
        m_status = Status::Failed;
        emit statusChanged();
        return;
    }
    m_protocols = m_rule.protocol.split(QLatin1Char(','), Qt::SkipEmptyParts);
    m_icon = SystemUtil::extractExeIconToPng(m_rule.processPath).value_or(QByteArray());
    m_status = Status::Ready;
    emit formChanged();
    emit statusChanged();
}

int RoutingAppEditModel::networkIndex() const {
    return std::max(0, static_cast<int>(RoutingEditModel::networks.indexOf(m_rule.network)));
}

int RoutingAppEditModel::outboundIndex() const {
    return std::max(0, static_cast<int>(RoutingEditModel::outbounds.indexOf(m_rule.outbound)));
}

void RoutingAppEditModel::setName(const QString& name) {
    if (name == m_rule.remarks)
        return;
    m_rule.remarks = name;
    emit formChanged();
}

void RoutingAppEditModel::setEnabled(bool enabled) {
    m_rule.enabled = enabled;
    emit formChanged();
}

void RoutingAppEditModel::chooseNetwork(int position) {
    if (position < 0 || position >= RoutingEditModel::networks.size())
        return;
    m_rule.network = RoutingEditModel::networks[position];
    emit formChanged();
}

void RoutingAppEditModel::chooseOutbound(int position) {
    if (position < 0 || position >= RoutingEditModel::outbounds.size())
        return;
    m_rule.outbound = RoutingEditModel::outbounds[position];
    emit formChanged();
}

void RoutingAppEditModel::setProtocol(const QString& name, bool chosen) {
    if (chosen && !m_protocols.contains(name))
        m_protocols.append(name);
    else if (!chosen)
        m_protocols.removeAll(name);
    emit formChanged();
}

QString RoutingAppEditModel::save() {
    if (m_rule.remarks.isEmpty())
        return QStringLiteral("Нужно заполнить");
    RulesetApp rule = m_rule;
    rule.protocol = m_protocols.join(QLatin1Char(','));
    m_stores.apps->encodeRuleset(m_id, rule);
    return {};
}

void RoutingAppEditModel::remove() {
    m_stores.apps->removeRuleset(m_id);
}
