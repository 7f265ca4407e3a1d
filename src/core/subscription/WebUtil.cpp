#include "WebUtil.h"

#include "extension/NullableStringParsing.h"
#include "subscription/DeviceUtil.h"
#include "utils/Errors.h"
#include "utils/Utils.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStringDecoder>

#include <QCoro/QCoroNetworkReply>

namespace {

std::optional<QString> strictUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// A "base64:" value is decoded; anything else is taken as it is.
QString maybeBase64(const QString& value) {
    static const QString prefix = QStringLiteral("base64:");
    return value.startsWith(prefix) ? Utils::decode(value.mid(prefix.size())) : value;
}

} // namespace

WebUtil::Limits& WebUtil::limits() {
    static Limits value;
    return value;
}

QString WebUtil::userAgent() {
#ifdef Q_OS_WIN
    return QStringLiteral("kelmora/windows");
#else
    return QStringLiteral("kelmora/linux");
#endif
}

ClientIdentity WebUtil::identity() {
    const DeviceInfo device = DeviceUtil::deviceInfo();
    return ClientIdentity{userAgent(), device.os, device.productName, device.model, DeviceUtil::getDeviceId(),
                          Utils::getCurrentVersion()};
}

QCoro::Task<std::optional<WebUtil::Reply>> WebUtil::get(QUrl url, QList<QPair<QByteArray, QByteArray>> headers) {
    QNetworkAccessManager manager;
    manager.setAutoDeleteReplies(false);
    url.setUserInfo(QString()); // credentials travel in the Authorization header only
    QNetworkRequest request(url);
    request.setMaximumRedirectsAllowed(maxRedirects);
    request.setTransferTimeout(limits().silenceTimeoutMs);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);

    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    bool tooLarge = false;
    const qint64 maxBodyBytes = limits().maxBodyBytes;
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                     [&reply, &tooLarge, maxBodyBytes](qint64 received, qint64) {
        if (received > maxBodyBytes && !tooLarge) {
            tooLarge = true;
            reply->abort();
        }
    });
    co_await qCoro(reply.get()).waitForFinished();
    if (tooLarge || reply->error() != QNetworkReply::NoError)
        co_return std::nullopt;

    Reply result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (result.status < 200 || result.status > 299)
        co_return std::nullopt;
    const QByteArray bytes = reply->readAll();
    if (bytes.size() > maxBodyBytes)
        co_return std::nullopt;
    const std::optional<QString> body = strictUtf8(bytes);
    if (!body)
        co_return std::nullopt;
    result.body = *body;
    result.mediaType = QString::fromLatin1(reply->rawHeader("Content-Type")).section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    result.headers = reply->rawHeaderPairs();
    co_return result;
}

QCoro::Task<SubscriptionResponse> WebUtil::getSubUrlContent(QString url) {
    co_return co_await getSubUrlContent(std::move(url), identity());
}

QCoro::Task<SubscriptionResponse> WebUtil::getSubUrlContent(QString url, ClientIdentity id) {
    const QUrl parsed(url, QUrl::TolerantMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        co_return SubscriptionResponse{};
    QList<QPair<QByteArray, QByteArray>> headers;
    headers.append({QByteArrayLiteral("Connection"), QByteArrayLiteral("close")});
    headers.append({QByteArrayLiteral("User-Agent"), id.userAgent.toUtf8()});
    headers.append({QByteArrayLiteral("X-HWID"), id.deviceId.toUtf8()});
    headers.append({QByteArrayLiteral("X-Device-OS"), id.deviceOs.toUtf8()});
    headers.append({QByteArrayLiteral("X-Ver-OS"), id.osVersion.toUtf8()});
    headers.append({QByteArrayLiteral("X-Device-Model"), id.deviceModel.toUtf8()});
    headers.append({QByteArrayLiteral("X-App-Version"), id.appVersion.toUtf8()});
    const QString userInfo = QUrl::fromPercentEncoding(parsed.userInfo(QUrl::FullyEncoded).toUtf8());
    if (!userInfo.isEmpty())
        headers.append({QByteArrayLiteral("Authorization"), "Basic " + userInfo.toUtf8().toBase64()});

    const std::optional<Reply> reply = co_await get(parsed, headers);
    if (!reply)
        co_return SubscriptionResponse{};
    co_return toResponse(*reply);
}

SubscriptionResponse WebUtil::toResponse(const Reply& reply) {
    if (reply.mediaType == QLatin1String("text/html") && reply.body.toUpper().contains(QLatin1String("DOCTYPE HTML")))
        return SubscriptionResponse{}; // "Received HTML content."

    // A response header wins over the in-body line of the same name. Qt hands a repeated header over
    // as one value, its occurrences joined by ", ".
    const QHash<QString, QString> inBody = extractContentHeaders(reply.body);
    const auto field = [&](const char* name, const QString& fallback) {
        for (const auto& [key, value] : reply.headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return QString::fromUtf8(value);
        }
        return inBody.value(QString::fromLatin1(name), fallback);
    };

    SubscriptionResponse response;
    response.title = maybeBase64(field("profile-title", QString()));
    response.userInfo = field("subscription-userinfo", QString());
    response.announce = maybeBase64(field("announce", QString()));
    response.announceUrl = field("announce-url", QString());
    response.updateInterval =
        NullableStringParsing::toIntOrNull(field("profile-update-interval", QStringLiteral("1"))).value_or(1);
    response.updateAlways = NullableStringParsing::toBoolEx(field("update-always", QStringLiteral("false")));
    response.body = removeContentHeaders(reply.body);
    return response;
}

QCoro::Task<QString> WebUtil::getUrlContent(QString url) {
    const QUrl parsed(url, QUrl::TolerantMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        co_return QString();
    QList<QPair<QByteArray, QByteArray>> headers;
    headers.append({QByteArrayLiteral("Connection"), QByteArrayLiteral("close")});
    headers.append({QByteArrayLiteral("User-Agent"), userAgent().toUtf8()});
    const std::optional<Reply> reply = co_await get(parsed, std::move(headers));
    co_return reply ? reply->body : QString();
}
