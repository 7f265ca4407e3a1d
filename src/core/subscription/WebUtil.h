#pragma once

#include "dto/SubscriptionResponse.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <optional>

// Headers that identify the client and the device to a subscription server.
struct ClientIdentity {
    QString userAgent;
    QString deviceOs;
    QString osVersion;
    QString deviceModel;
    QString deviceId;
    QString appVersion;
};

// The program's own HTTP requests: subscription downloads and plain GETs. They never fail: every
// error gives the empty response (or ""). Server certificates are verified against the system's
// trust store; a transfer that stays silent for 30 s or takes longer than 120 s in all, a body over
// 32 MiB, a status outside 2xx
// and a body that is not UTF-8 all count as failures. Redirects are followed here, at most 5, never
// from https to http; the credentials and the device headers go only to the origin of the address
// the user gave (scheme, host and port), never to a host a redirect points at.
class WebUtil {
public:
    static constexpr int maxRedirects = 5;
    struct Limits {
        int silenceTimeoutMs = 30000;
        qint64 maxBodyBytes = 32LL * 1024 * 1024;
        int totalTimeoutMs = 120000; // the whole download, its redirects included
    };
    // Process-wide limits; tests shorten them.
    static Limits& limits();

    static QCoro::Task<SubscriptionResponse> getSubUrlContent(QString url);
    static QCoro::Task<SubscriptionResponse> getSubUrlContent(QString url, ClientIdentity identity);
    static QCoro::Task<QString> getUrlContent(QString url);

    // In-body header lines "#name: value" (name trimmed and lower-cased, value trimmed).
    static QHash<QString, QString> extractContentHeaders(const QString& body);
    // The body without any line whose trimmed form starts with "#".
    static QString removeContentHeaders(const QString& body);

    // The identity of this program on this device.
    static ClientIdentity identity();
    static QString userAgent();

private:
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    struct Reply {
        int status = 0;
        QString mediaType;
        Headers headers; // as the server sent them, a repeated header as many entries
        QString body;
    };
    struct Fetched {
        std::optional<Reply> reply;
        QString failure; // why there is no reply
    };
    // `headers` go with every request, `originHeaders` only to the origin of `url`.
    static QCoro::Task<Fetched> get(QUrl url, Headers headers, Headers originHeaders);
    static SubscriptionResponse toResponse(const Reply& reply);
};
