#pragma once

#include "PendingAnswer.h"

#include "dto/Configuration.h"
#include "singbox/models/outbound/ProtocolOutbound.h"

#include <QObject>
#include <QQmlEngine>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

class ConfigsManager;

// The configuration editor: the fields of one stored configuration, filled once from its outbound,
// and saving them as a fresh outbound under the same identifier. The outbound's class says which
// fields its protocol has, their choices and how they are read back (ProtocolOutbound).
//
// Field names: name, address, port, uuid, password, sni, alpn, publicKey, shortId, wsPath, wsHost,
// httpPath, httpHost, serviceName (texts); flow, security, fingerprint, transport (choices);
// allowInsecure, permitWithoutStream (flags).
class ConfigEditModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString configId READ configId WRITE load NOTIFY loaded)
    Q_PROPERTY(QString state READ state NOTIFY loaded)
    Q_PROPERTY(QString errorText READ errorText NOTIFY loaded)
    Q_PROPERTY(QString configType READ configType NOTIFY loaded)
    Q_PROPERTY(bool editable READ editable NOTIFY loaded)
    Q_PROPERTY(QStringList shownFields READ shownFields NOTIFY loaded)
    Q_PROPERTY(QVariantMap choices READ choices NOTIFY loaded)
    Q_PROPERTY(QVariantMap fields READ fields NOTIFY fieldsChanged)
    Q_PROPERTY(QStringList transportRows READ transportRows NOTIFY fieldsChanged)

public:
    explicit ConfigEditModel(QObject* parent = nullptr);
    explicit ConfigEditModel(ConfigsManager& configs, QObject* parent = nullptr);

    // Reads the configuration and fills the fields (once per identifier).
    void load(const QString& id);

    [[nodiscard]] const QString& configId() const { return m_id; }
    // "loading", "error" or "ready".
    [[nodiscard]] const QString& state() const { return m_state; }
    [[nodiscard]] const QString& errorText() const { return m_error; }
    // "VLESS", "VMESS", "TROJAN", "SHADOWSOCKS" or another type's name.
    [[nodiscard]] QString configType() const;
    // True when the configuration's outbound is one the editor can show (a protocol outbound).
    [[nodiscard]] bool editable() const { return protocol() != nullptr; }
    // The fields the protocol shows.
    [[nodiscard]] QStringList shownFields() const;
    // The choices of each choice field: field name to a list of texts.
    [[nodiscard]] QVariantMap choices() const;
    [[nodiscard]] const QVariantMap& fields() const { return m_fields; }
    // The transport rows the chosen kind shows, as field names.
    [[nodiscard]] QStringList transportRows() const;

    Q_INVOKABLE void setField(const QString& name, const QVariant& value);
    // Sets a choice from its position in options.
    Q_INVOKABLE void choose(const QString& name, const QStringList& options, int position);
    // The position of the value in options, -1 when it is not one of them.
    Q_INVOKABLE static int indexOf(const QStringList& options, const QString& value);

    // Validates, builds and stores; true when stored (closeRequested follows).
    Q_INVOKABLE bool saveConfig();
    // Asks first (confirmationRequested); answer(true) removes the configuration.
    Q_INVOKABLE void deleteConfig();
    Q_INVOKABLE void answer(bool yes);

    // The outbound the fields describe, made by the loaded outbound's class. Throws for an outbound
    // the editor cannot build.
    [[nodiscard]] std::unique_ptr<SingBoxOutbound> buildOutbound() const;

signals:
    void loaded();
    void fieldsChanged();
    void notice(const QString& text);
    void confirmationRequested(const QString& question);
    void closeRequested();

private:
    void fill(const Configuration& configuration);
    [[nodiscard]] const ProtocolOutbound* protocol() const;
    [[nodiscard]] QString text(const char* name) const;

    ConfigsManager& m_configs;
    QString m_id;
    QString m_state = QStringLiteral("loading");
    QString m_error;
    std::optional<Configuration> m_configuration;
    QVariantMap m_fields;
    PendingAnswer m_pending;
};
