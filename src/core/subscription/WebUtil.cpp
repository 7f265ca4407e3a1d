#include "WebUtil.h"

#include "extension/NullableStringParsing.h"
#include "subscription/DeviceUtil.h"
#include "utils/Errors.h"
#include "utils/Utils.h"

#include "subscription/HttpGet.h"

#include <QElapsedTimer>
#include <QStringDecoder>

#include <algorithm>
#include <array>

namespace {

// Stateless makes a sequence cut off at the end of the bytes an error too, instead of a state kept
// for a next call. decode() converts lazily, so the assignment to a QString has to come before
// hasError() is asked.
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

// The response headers a subscription answer is read from.
constexpr std::array<const char*, 6> readHeaders{"profile-title", "subscription-userinfo",   "announce",
                                                 "announce-url",  "profile-update-interval", "update-always"};

// Names match in any case and the values keep the order in which they arrived. All of them are
// returned because callers must tell a repeated header from a single one.
QList<QByteArray> values(const QList<QPair<QByteArray, QByteArray>>& headers, const char* name) {
    QList<QByteArray> found;
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            found.append(value);
    }
    return found;
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isSameOrigin(const QUrl& a, const QUrl& b) {
    const auto port = [](const QUrl& url) { return url.port(url.scheme() == QLatin1String("https") ? 443 : 80); };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host(QUrl::EncodeUnicode).compare(b.host(QUrl::EncodeUnicode), Qt::CaseInsensitive) == 0 &&
           port(a) == port(b);
}

// Where a redirect answer points, resolved against the address it answered; none without exactly
// one usable "Location", for another scheme than http(s), and from https down to http.
std::optional<QUrl> redirectTarget(const QUrl& from, const QList<QPair<QByteArray, QByteArray>>& headers) {
    const QList<QByteArray> locations = values(headers, "Location");
    if (locations.size() != 1)
        return std::nullopt;
    const QUrl location(QString::fromUtf8(locations.first()), QUrl::TolerantMode);
    if (!location.isValid())
        return std::nullopt;
    QUrl next = from.resolved(location);
    const QString scheme = next.scheme().toLower();
    if (!next.isValid() || next.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return std::nullopt;
    if (scheme == QLatin1String("http") && from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        return std::nullopt;
    return next;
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
    return ClientIdentity{userAgent(),
                          device.os,
                          device.productName,
                          device.model,
                          DeviceUtil::getDeviceId(),
                          Utils::getCurrentVersion()};
}

QCoro::Task<WebUtil::Fetched> WebUtil::get(QUrl url, Headers headers, Headers originHeaders) {
    const QUrl origin = url;
    const int total = limits().totalTimeoutMs;
    const auto failed = [](QString reason) { return Fetched{std::nullopt, std::move(reason)}; };
    QElapsedTimer clock; // the overall limit holds for the whole chain of redirects
    clock.start();
    for (int redirects = 0;; ++redirects) {
        url.setUserInfo(QString()); // credentials travel in the Authorization header only
        HttpGet::Headers request = headers;
        if (isSameOrigin(url, origin))
            request += originHeaders;
        const int left = total - static_cast<int>(std::min<qint64>(clock.elapsed(), total));
        if (left <= 0)
            co_return failed(QStringLiteral("the download took longer than %1 s").arg(total / 1000.0));
        const HttpGet::Limits httpLimits{limits().silenceTimeoutMs, limits().maxBodyBytes, left};
        HttpGet::Outcome outcome = co_await HttpGet::get(url, request, httpLimits);
        if (!outcome.answer && left < total && outcome.failure.startsWith(QLatin1String("the download took longer")))
            outcome.failure = QStringLiteral("the download took longer than %1 s").arg(total / 1000.0);
        if (!outcome.answer)
            co_return failed(outcome.failure);
        const HttpGet::Answer* answer = &*outcome.answer;
        if (isRedirect(answer->status)) {
            if (redirects == maxRedirects)
                co_return failed(QStringLiteral("more than %1 redirects").arg(maxRedirects));
            const std::optional<QUrl> next = redirectTarget(url, answer->headers);
            if (!next)
                co_return failed(QStringLiteral("a redirect without a usable address"));
            url = *next;
            continue;
        }
        if (answer->status < 200 || answer->status > 299)
            co_return failed(QStringLiteral("the server answered with status %1").arg(answer->status));
        const std::optional<QString> body = strictUtf8(answer->body);
        if (!body)
            co_return failed(QStringLiteral("the body is not UTF-8 text"));
        Reply result;
        result.status = answer->status;
        result.body = *body;
        result.headers = answer->headers;
        const QList<QByteArray> types = values(answer->headers, "Content-Type");
        if (!types.isEmpty())
            result.mediaType = QString::fromLatin1(types.first()).section(QLatin1Char(';'), 0, 0).trimmed().toLower();
        co_return Fetched{std::move(result), QString()};
    }
}

QCoro::Task<SubscriptionResponse> WebUtil::getSubUrlContent(QString url) {
    co_return co_await getSubUrlContent(std::move(url), identity());
}

QCoro::Task<SubscriptionResponse> WebUtil::getSubUrlContent(QString url, ClientIdentity id) {
    const QUrl parsed(url, QUrl::TolerantMode);
    if (!parsed.isValid() || parsed.host().isEmpty()) {
        SubscriptionResponse failed;
        failed.failure = QStringLiteral("not a web address");
        co_return failed;
    }
    Headers headers;
    headers.append({QByteArrayLiteral("Connection"), QByteArrayLiteral("close")});
    headers.append({QByteArrayLiteral("User-Agent"), id.userAgent.toUtf8()});
    Headers originHeaders;
    originHeaders.append({QByteArrayLiteral("X-HWID"), id.deviceId.toUtf8()});
    originHeaders.append({QByteArrayLiteral("X-Device-OS"), id.deviceOs.toUtf8()});
    originHeaders.append({QByteArrayLiteral("X-Ver-OS"), id.osVersion.toUtf8()});
    originHeaders.append({QByteArrayLiteral("X-Device-Model"), id.deviceModel.toUtf8()});
    originHeaders.append({QByteArrayLiteral("X-App-Version"), id.appVersion.toUtf8()});
    const QString userInfo = QUrl::fromPercentEncoding(parsed.userInfo(QUrl::FullyEncoded).toUtf8());
    if (!userInfo.isEmpty())
        originHeaders.append({QByteArrayLiteral("Authorization"), "Basic " + userInfo.toUtf8().toBase64()});

    const Fetched fetched = co_await get(parsed, std::move(headers), std::move(originHeaders));
    if (!fetched.reply) {
        SubscriptionResponse failed;
        failed.failure = fetched.failure;
        co_return failed;
    }
    co_return toResponse(*fetched.reply);
}

SubscriptionResponse WebUtil::toResponse(const Reply& reply) {
    const auto failed = [](QString reason) {
        SubscriptionResponse response;
        response.failure = std::move(reason);
        return response;
    };
    if (reply.mediaType == QLatin1String("text/html") && reply.body.toUpper().contains(QLatin1String("DOCTYPE HTML")))
        return failed(QStringLiteral("the server sent a web page"));

    // A header read below that occurs more than once makes the whole answer unusable: which of its
    // values the server meant is unknown.
    for (const char* name : readHeaders) {
        if (values(reply.headers, name).size() > 1)
            return failed(QStringLiteral("the answer repeats the header \"%1\"").arg(QLatin1String(name)));
    }
    // A response header wins over the in-body line of the same name.
    const QHash<QString, QString> inBody = extractContentHeaders(reply.body);
    const auto field = [&](const char* name, const QString& fallback) {
        const QList<QByteArray> found = values(reply.headers, name);
        return found.isEmpty() ? inBody.value(QString::fromLatin1(name), fallback) : QString::fromUtf8(found.first());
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
    Headers headers;
    headers.append({QByteArrayLiteral("Connection"), QByteArrayLiteral("close")});
    headers.append({QByteArrayLiteral("User-Agent"), userAgent().toUtf8()});
    const Fetched fetched = co_await get(parsed, std::move(headers), {});
    co_return fetched.reply ? fetched.reply->body : QString();
}
