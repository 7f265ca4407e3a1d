#include "SingBoxDnsServer.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <nlohmann/json.hpp>

#include <algorithm>

using JsonFields::utf8;

namespace {

// "host", "host:port", "[v6]" or "[v6]:port", or a bare IPv6 address; a name only where `names` allows one.
bool serverPart(const QString& text, bool names) {
    QString host = text;
    QString port;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':')))
                return false;
            port = rest.mid(1);
        }
        if (!host.contains(QLatin1Char(':')))
            return false;
    } else if (text.count(QLatin1Char(':')) == 1) {
        host = text.section(QLatin1Char(':'), 0, 0);
        port = text.section(QLatin1Char(':'), 1);
    }
    if (!port.isNull()) {
        bool ok = false;
        const int number = port.toInt(&ok);
        if (!ok || number < 1 || number > 65535 || port.startsWith(QLatin1Char('+')))
            return false;
    }
    QHostAddress address;
    if (address.setAddress(host) && !host.contains(QLatin1Char('%')))
        return true;
    static const QRegularExpression name(
        QStringLiteral("^(?=.{1,253}$)([A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?\\.)*"
                       "[A-Za-z]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
    return names && name.match(host).hasMatch();
}

} // namespace

QString SingBoxDnsServer::addressProblem(const QString& address) {
    if (address.isEmpty())
        return {};
    QString rest = address;
    if (std::any_of(address.cbegin(), address.cend(), [](QChar c) { return c.isSpace() || c.unicode() < 0x20; }))
        rest.clear();
    bool names = false;
    if (rest.startsWith(QLatin1String("https://"))) {
        rest = rest.mid(8);
        const qsizetype slash = rest.indexOf(QLatin1Char('/'));
        const QString path = slash < 0 ? QString() : rest.mid(slash);
        rest = slash < 0 ? rest : rest.left(slash);
        static const QRegularExpression pathForm(QStringLiteral("^(/[A-Za-z0-9._~!$&'()*+,;=:@%-]*)*$"));
        if (!pathForm.match(path).hasMatch())
            rest.clear();
        names = true;
    } else if (rest.startsWith(QLatin1String("tls://"))) {
        rest = rest.mid(6);
        names = true;
    } else if (rest.startsWith(QLatin1String("tcp://")) || rest.startsWith(QLatin1String("udp://"))) {
        rest = rest.mid(6);
    }
    if (!rest.isEmpty() && serverPart(rest, names))
        return {};
    return QStringLiteral("Неверный адрес DNS-сервера. Укажите IP-адрес (например, 8.8.8.8), tcp://адрес, "
                          "tls://адрес или https://адрес/dns-query");
}

QString DomainStrategyText::toString(DomainStrategy strategy) {
    switch (strategy) {
    case DomainStrategy::preferIPv4:
        return QStringLiteral("prefer_ipv4");
    case DomainStrategy::preferIPv6:
        return QStringLiteral("prefer_ipv6");
    case DomainStrategy::ipv4Only:
        return QStringLiteral("ipv4_only");
    case DomainStrategy::ipv6Only:
        break;
    }
    return QStringLiteral("ipv6_only");
}

Json SingBoxDnsServer::toJson() const {
    Json json = Json::object();
    json["tag"] = utf8(tag);
    json["address"] = utf8(address);
    if (addressStrategy)
        json["address_strategy"] = utf8(DomainStrategyText::toString(*addressStrategy));
    if (strategy)
        json["strategy"] = utf8(DomainStrategyText::toString(*strategy));
    json["detour"] = utf8(detour);
    return json;
}
