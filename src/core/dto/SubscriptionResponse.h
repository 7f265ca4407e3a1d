#pragma once

#include <QString>

// The result of one subscription download. A default-constructed value is the empty response that
// every failed download gives.
struct SubscriptionResponse {
    QString body;
    QString title;
    QString userInfo;
    QString announce;
    QString announceUrl;
    int updateInterval = 1;
    bool updateAlways = false;
    // Why the download failed, for the log (English, without the address); empty when it did not.
    QString failure;
};
