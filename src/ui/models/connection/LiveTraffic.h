#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>

class SingboxService;

// The live traffic of the running connection as the connection screen shows it: the speeds of the
// last second and the totals since it started, read from the core's counters once a second.
class LiveTraffic : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool connected READ isConnected NOTIFY changed)
    Q_PROPERTY(QString uplinkSpeed READ uplinkSpeed NOTIFY changed)
    Q_PROPERTY(QString downlinkSpeed READ downlinkSpeed NOTIFY changed)
    Q_PROPERTY(QString uplinkTotal READ uplinkTotal NOTIFY changed)
    Q_PROPERTY(QString downlinkTotal READ downlinkTotal NOTIFY changed)

public:
    explicit LiveTraffic(SingboxService& core, QObject* parent = nullptr);
    static LiveTraffic* create(QQmlEngine*, QJSEngine*);

    // "0 Б", "512 Б", "1,5 КБ", "12,3 МБ", "1,0 ГБ": binary units, one decimal from a kilobyte on.
    static QString formatBytes(qint64 bytes);

    [[nodiscard]] bool isConnected() const;
    [[nodiscard]] QString uplinkSpeed() const;
    [[nodiscard]] QString downlinkSpeed() const;
    [[nodiscard]] QString uplinkTotal() const;
    [[nodiscard]] QString downlinkTotal() const;

signals:
    void changed();

private:
    SingboxService& m_core;
};
