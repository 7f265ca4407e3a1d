#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>

class ConfigsManager;

// Sharing a stored configuration: its share link on the clipboard, or the link for the QR code dialog.
// Failures are told with notice().
class ConfigShare : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Whether this build draws QR codes (the "QR-код" dialog) and reads them (the QR import).
    Q_PROPERTY(bool qrDrawable READ qrDrawable CONSTANT)
    Q_PROPERTY(bool qrReadable READ qrReadable CONSTANT)

public:
    explicit ConfigShare(QObject* parent = nullptr);
    ConfigShare(ConfigsManager& configs, QObject* parent = nullptr);

    [[nodiscard]] static bool qrDrawable();
    [[nodiscard]] static bool qrReadable();

    // The share link of the stored configuration; the empty text (and a notice) when there is none.
    Q_INVOKABLE QString link(const QString& id);
    // Puts the share link on the clipboard and says so.
    Q_INVOKABLE void copyLink(const QString& id);

signals:
    void notice(const QString& text);

private:
    ConfigsManager& m_configs;
};
