#include "ConfigEditModel.h"

#include "storage/ConfigsManager.h"
#include "utils/Async.h"
#include "utils/Errors.h"

ConfigEditModel::ConfigEditModel(QObject* parent) : ConfigEditModel(ConfigsManager::shared(), parent) {}

ConfigEditModel::ConfigEditModel(ConfigsManager& configs, QObject* parent) : QObject(parent), m_configs(configs) {}

void ConfigEditModel::load(const QString& id) {
    if (m_state != QLatin1String("loading") && id == m_id)
        return; // filled once
    m_id = id;
    try {
        m_configuration = m_configs.decodeConfig(id);
        if (m_configuration) {
            fill(*m_configuration);
            m_state = QStringLiteral("ready");
        } else {
            m_error = QStringLiteral("null");
            m_state = QStringLiteral("error");
        }
    } catch (...) {
        m_error = ::errorText(std::current_exception());
        m_state = QStringLiteral("error");
    }
    emit loaded();
    emit fieldsChanged();
}

QString ConfigEditModel::configType() const {
    return m_configuration ? EConfigTypeText::toString(m_configuration->configType) : QString();
}

void ConfigEditModel::fill(const Configuration& configuration) {
    QVariantMap f;
    for (const char* name :
         {"name", "address", "port", "uuid", "password", "sni", "alpn", "publicKey", "shortId", "wsPath", "wsHost",
          "httpPath", "httpHost", "serviceName", "flow", "security", "fingerprint", "transport"})
        f.insert(QString::fromLatin1(name), QString());
    f.insert(QStringLiteral("allowInsecure"), false);
    f.insert(QStringLiteral("permitWithoutStream"), false);
    f[QStringLiteral("name")] = configuration.remarks;
    if (const ProtocolOutbound* outbound =
            configuration.singBoxOutbound ? configuration.singBoxOutbound->asProtocol() : nullptr)
        outbound->writeFields(f);
    m_fields = std::move(f);
}

const ProtocolOutbound* ConfigEditModel::protocol() const {
    if (!m_configuration || !m_configuration->singBoxOutbound)
        return nullptr;
    return m_configuration->singBoxOutbound->asProtocol();
}

QStringList ConfigEditModel::shownFields() const {
    const ProtocolOutbound* outbound = protocol();
    return outbound != nullptr ? outbound->editorFields() : QStringList();
}

QVariantMap ConfigEditModel::choices() const {
    const ProtocolOutbound* outbound = protocol();
    return outbound != nullptr ? outbound->editorChoices() : QVariantMap();
}

QStringList ConfigEditModel::transportRows() const {
    const ProtocolOutbound* outbound = protocol();
    return outbound != nullptr ? outbound->transportRows(m_fields) : QStringList();
}

void ConfigEditModel::setField(const QString& name, const QVariant& value) {
    if (m_fields.value(name) == value)
        return;
    m_fields[name] = value;
    emit fieldsChanged();
}

void ConfigEditModel::choose(const QString& name, const QStringList& options, int position) {
    if (position >= 0 && position < options.size())
        setField(name, options[position]);
}

int ConfigEditModel::indexOf(const QStringList& options, const QString& value) {
    return int(options.indexOf(value));
}

QString ConfigEditModel::text(const char* name) const {
    return m_fields.value(QString::fromLatin1(name)).toString();
}

std::unique_ptr<SingBoxOutbound> ConfigEditModel::buildOutbound() const {
    if (const ProtocolOutbound* outbound = protocol())
        return outbound->withFields(m_fields);
    throw ArgumentError(QStringLiteral("Editing is not implemented for ") + configType());
}

bool ConfigEditModel::saveConfig() {
    if (!m_configuration)
        return false;
    if (text("name").isEmpty()) {
        emit notice(QStringLiteral("Нужно заполнить"));
        return false;
    }
    const QString failure = failureNotice([this] {
        const Configuration configuration(m_configuration->configType, text("name"), buildOutbound(),
                                          m_configuration->subscriptionId, m_configuration->addedTime);
        m_configs.encodeConfig(m_id, configuration);
    });
    if (!failure.isEmpty()) {
        emit notice(failure);
        return false;
    }
    emit closeRequested();
    return true;
}

void ConfigEditModel::deleteConfig() {
    m_pending.ask([this] {
        runGuarded([this] { m_configs.removeConfig(m_id); });
        emit closeRequested();
    });
    emit confirmationRequested(QStringLiteral("Вы точно хотите удалить?"));
}

void ConfigEditModel::answer(bool yes) {
    m_pending.answer(yes);
}
