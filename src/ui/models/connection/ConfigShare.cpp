/*
 * Turns a stored configuration into its share link and puts that link on the clipboard. link()
 * decodes the record by identifier and passes it to ShareLinkWriter; copyLink() builds on link().
 */
#include "ConfigShare.h"

#include "QrCodes.h"
#include "singbox/models/shared/ShareLinkWriter.h"
#include "storage/ConfigsManager.h"
#include "utils/Errors.h"

#include <QClipboard>
#include <QGuiApplication>

ConfigShare::ConfigShare(QObject* parent) : ConfigShare(ConfigsManager::shared(), parent) {}

ConfigShare::ConfigShare(ConfigsManager& configs, QObject* parent) : QObject(parent), m_configs(configs) {}

bool ConfigShare::qrDrawable() {
    return QrCodes::canDraw();
}

bool ConfigShare::qrReadable() {
    return QrCodes::canRead();
}

QString ConfigShare::link(const QString& id) {
    QString text;
    const QString failure = failureNotice([&] {
        const std::optional<Configuration> configuration = m_configs.decodeConfig(id);
        // Thrown inside the lambda, so a missing record becomes a notice in the same way as a
        // failed decode.
        if (!configuration)
            throw ArgumentError(QStringLiteral("Конфигурация не найдена"));
        text = ShareLinkWriter::link(*configuration);
    });
    if (!failure.isEmpty())
        emit notice(failure);
    return text;
}

void ConfigShare::copyLink(const QString& id) {
    const QString text = link(id);
    // An empty text is what link() leaves on failure, so the clipboard keeps its content.
    if (text.isEmpty())
        return;
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        app->clipboard()->setText(text);
    emit notice(QStringLiteral("Ссылка скопирована в буфер обмена"));
}
