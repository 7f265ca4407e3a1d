#pragma once

#include "storage/PreferencesStore.h"

#include <QString>

// What subscription requests tell the server about this device.
struct DeviceInfo {
    QString os;          // "Windows" or "Linux"
    QString productName; // the system's product name
    QString model;       // display version + " | " + release identifier
};

class DeviceUtil {
public:
    static inline const QString storeKey = QStringLiteral("DEVICE_ID");

    static DeviceInfo deviceInfo();

    // The device identifier: derived from the system's machine identifier when there is one, else the
    // stored "DEVICE_ID", else a new 16-character one that is stored.
    static QString getDeviceId();
    static QString getDeviceId(PreferencesStore& store, const QString& machineId);

    // A new identifier: the current time in milliseconds without its first three digits, filled up
    // to 16 characters with upper-case hexadecimal digits.
    static QString generateId();
};
