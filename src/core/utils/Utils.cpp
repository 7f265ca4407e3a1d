#include "Utils.h"

#include "Platform.h"
#include "log/LogUtil.h"
#include "singbox/models/shared/StrictDecoding.h"
#include "utils/LogRedaction.h"
#include "utils/Clock.h"
#include "utils/Errors.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QUrl>
#include <QUuid>

#include <cmath>
#include <limits>

namespace {

Utils::UrlLauncher& urlLauncher() {
    static Utils::UrlLauncher launcher;
    return launcher;
}

} // namespace

bool Utils::isAdmin() {
    return platform::isAdmin();
}

QString Utils::getUuid() {
    try {
        return QUuid::createUuid().toString(QUuid::Id128);
    } catch (const std::exception& e) {
        LogUtil::addAppLogError(QString::fromUtf8(e.what()));
        return QString();
    }
}

void Utils::openUrl(const QString& address) {
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty()) {
        LogUtil::addAppLogError(QStringLiteral("Not opening an address that is not a web address: ") +
                                url.toDisplayString(QUrl::RemoveUserInfo));
        return;
    }
    if (!urlLauncher() || !urlLauncher()(url))
        throw ArgumentError(QStringLiteral("Could not launch ") + url.toDisplayString(QUrl::RemoveUserInfo));
}

void Utils::setUrlLauncher(UrlLauncher launcher) {
    urlLauncher() = std::move(launcher);
}

double Utils::convertTraffic(const QString& bytes) {
    bool ok = false;
    const double value = bytes.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return 0;
    return value / 1073741824.0;
}

std::optional<QString> Utils::tryDecodeBase64(const QString& text) {
    const auto decoded = StrictDecoding::base64(text, StrictDecoding::Alphabet::StandardOrUrlSafe);
    if (!decoded)
        return std::nullopt;
    return StrictDecoding::utf8(*decoded);
}

QString Utils::decode(const QString& text) {
    if (auto decoded = tryDecodeBase64(text))
        return *decoded;
    if (text.endsWith(QLatin1Char('='))) {
        if (auto decoded = tryDecodeBase64(text.chopped(1)))
            return *decoded;
    }
    return QString();
}

bool Utils::isValidSubUrl(const QString& text) {
    if (text.isEmpty())
        return false;
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid()) {
        // Qt's message goes on to quote the text and its parts, credentials included.
        LogUtil::addAppLog(url.errorString().section(QStringLiteral("; source was"), 0, 0) + QStringLiteral(": ") +
                           LogRedaction::redactLink(text));
        return false;
    }
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

QStringList Utils::textLines(const QString& text) {
    QStringList lines;
    const QChar* const data = text.constData();
    const qsizetype size = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = data[i];
        if (c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            continue;
        lines.append(text.mid(start, i - start));
        if (c == QLatin1Char('\r') && i + 1 < size && data[i + 1] == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    if (start < size)
        lines.append(text.mid(start));
    return lines;
}

QString Utils::fixIllegalUrl(const QString& text) {
    QString fixed = text;
    fixed.replace(QLatin1Char(' '), QStringLiteral("%20"));
    fixed.replace(QLatin1Char('|'), QStringLiteral("%7C"));
    return fixed;
}

QHash<QString, QString> Utils::convertSubUserInfo(const QString& userInfo) {
    QHash<QString, QString> map;
    const QStringList items = userInfo.split(QLatin1Char(';'));
    for (const QString& item : items) {
        const QStringList parts = item.trimmed().split(QLatin1Char('='));
        if (parts.size() < 2)
            continue;
        map.insert(parts[0].trimmed(), parts[1].trimmed());
    }
    return map;
}

QString Utils::getCurrentVersion() {
    const QString version = QStringLiteral(KELMORA_VERSION);
    return version.section(QLatin1Char('+'), 0, 0);
}

qint64 Utils::currentMSecs() {
    return Clock::nowMs();
}

std::optional<QString> Utils::convertTimestamp(const std::optional<QString>& seconds, qint64 nowMs) {
    if (!seconds || seconds->isEmpty() || *seconds == QLatin1String("0"))
        return std::nullopt;
    bool ok = false;
    const qint64 value = seconds->toLongLong(&ok);
    // Beyond this the milliseconds would overflow; no expiry lies that far ahead.
    constexpr qint64 maxSeconds = std::numeric_limits<qint64>::max() / 1000;
    if (!ok || value > maxSeconds || value < -maxSeconds)
        return std::nullopt;
    if (nowMs >= value * 1000)
        return QString();
    const QDateTime moment = QDateTime::fromSecsSinceEpoch(value).toLocalTime();
    return QLocale(QLocale::Russian).toString(moment, QStringLiteral("d MMMM yyyy HH:mm"));
}
