#include "DeviceUtil.h"

#include "Platform.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

namespace {

#ifndef Q_OS_WIN
// The Linux machine identifier is confidential: it is never sent as it is. What leaves the machine
// is the application-specific form, HMAC-SHA256 keyed with the machine identifier over this
// program's own identifier, as systemd recommends for identifiers exposed to the network.
QString applicationSpecificId(const QString& machineId) {
    static const QByteArray applicationId = QByteArray::fromHex("6b1f2a7c9e0d4c55a8e3f1b2c4d6e8f0");
    const QByteArray key = QByteArray::fromHex(machineId.toLatin1());
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(applicationId, key, QCryptographicHash::Sha256).left(16).toHex());
}
#endif

} // namespace

DeviceInfo DeviceUtil::deviceInfo() {
    const platform::DeviceData data = platform::deviceData();
#ifdef Q_OS_WIN
    const QString os = QStringLiteral("Windows");
#else
    const QString os = QStringLiteral("Linux");
#endif
    return DeviceInfo{os, QString::fromStdString(data.productName),
                      QString::fromStdString(data.displayVersion) + QStringLiteral(" | ") +
                          QString::fromStdString(data.releaseId)};
}

QString DeviceUtil::getDeviceId() {
    return getDeviceId(PreferencesStore::shared(), QString::fromStdString(platform::machineId()).trimmed());
}

QString DeviceUtil::getDeviceId(PreferencesStore& store, const QString& machineId) {
    if (!machineId.isEmpty()) {
#ifdef Q_OS_WIN
        return QString(machineId).remove(QLatin1Char('{')).remove(QLatin1Char('}'));
#else
        return applicationSpecificId(machineId);
#endif
    }
    try {
        if (const auto stored = store.getString(storeKey); stored && !stored->isEmpty())
            return *stored;
    } catch (const std::exception&) {
        // a value of another type is replaced below
    }
    const QString id = generateId();
    store.setString(storeKey, id);
    return id;
}

QString DeviceUtil::generateId() {
    static const char digits[] = "0123456789ABCDEF";
    QString id = QString::number(QDateTime::currentMSecsSinceEpoch()).mid(3);
    while (id.size() < 16)
        id.append(QLatin1Char(digits[QRandomGenerator::global()->bounded(16)]));
    return id;
}
