#include "LiveTraffic.h"

#include "singbox/SingboxService.h"

#include <QLocale>

LiveTraffic::LiveTraffic(SingboxService& core, QObject* parent) : QObject(parent), m_core(core) {
    connect(&m_core, &SingboxService::trafficChanged, this, &LiveTraffic::changed);
    connect(&m_core, &SingboxService::connectedChanged, this, &LiveTraffic::changed);
}

LiveTraffic* LiveTraffic::create(QQmlEngine*, QJSEngine*) {
    static LiveTraffic traffic(SingboxService::shared());
    QJSEngine::setObjectOwnership(&traffic, QJSEngine::CppOwnership);
    return &traffic;
}

QString LiveTraffic::formatBytes(qint64 bytes) {
    static const char* const units[] = {"КБ", "МБ", "ГБ", "ТБ"};
    if (bytes < 1024)
        return QStringLiteral("%1 Б").arg(qMax<qint64>(bytes, 0));
    double value = double(bytes) / 1024;
    int unit = 0;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    return QLocale(QLocale::Russian).toString(value, 'f', 1) + QLatin1Char(' ') + QString::fromUtf8(units[unit]);
}

bool LiveTraffic::isConnected() const {
    return m_core.isConnected();
}

QString LiveTraffic::uplinkSpeed() const {
    return formatBytes(m_core.uplinkSpeed()) + QStringLiteral("/с");
}

QString LiveTraffic::downlinkSpeed() const {
    return formatBytes(m_core.downlinkSpeed()) + QStringLiteral("/с");
}

QString LiveTraffic::uplinkTotal() const {
    return formatBytes(m_core.uplinkTotal());
}

QString LiveTraffic::downlinkTotal() const {
    return formatBytes(m_core.downlinkTotal());
}
