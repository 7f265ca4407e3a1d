#include "ShareLinkUrl.h"

#include "utils/Errors.h"

#include <QUrl>
#include <array>

namespace {

bool isHexDigit(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// "+" as space, then percent escapes as UTF-8 (an invalid sequence becomes U+FFFD).
QString formDecode(QStringView text) {
    bool escaped = false;
    for (const QChar c : text) {
        if (c == u'%' || c == u'+') {
            escaped = true;
            break;
        }
    }
    if (!escaped)
        return text.toString();
    // "+" never occurs inside the UTF-8 of another character, so replacing it in the bytes is replacing it
    // in the text.
    QByteArray bytes = text.toUtf8();
    bytes.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
}

UrlComponents parseQuery(QStringView query) {
    UrlComponents map;
    if (query.isEmpty())
        return map;
    map.reserve(query.count(u'&') + 1);
    qsizetype from = 0;
    while (true) {
        qsizetype amp = query.indexOf(u'&', from);
        if (amp < 0)
            amp = query.size();
        const QStringView item = query.sliced(from, amp - from);
        const qsizetype eq = item.indexOf(u'=');
        if (eq < 0)
            map.insert(formDecode(item), QString());
        else
            map.insert(formDecode(item.first(eq)), formDecode(item.sliced(eq + 1)));
        if (amp == query.size())
            break;
        from = amp + 1;
    }
    return map;
}

QString reason(const QUrl& url) {
    QString text = url.errorString();
    const qsizetype cut = text.indexOf(QLatin1String("; source was"));
    if (cut >= 0)
        text.truncate(cut);
    return text;
}

// Where a character below 0x80 may stand unencoded when QUrl parses in strict mode: never a control
// character, a space, DEL or one of "\"<>\\^`{|}"; in the user-info also never "[", "]", "/", "?", "#" or "@".
// ("%" is allowed in the table and checked for its two hex digits on its own.)
enum : unsigned char { anywhere = 1, inUserInfo = 2 };

constexpr std::array<unsigned char, 128> strictClasses = [] {
    std::array<unsigned char, 128> classes{};
    for (int c = 0x21; c < 0x7f; ++c)
        classes[c] = anywhere | inUserInfo;
    for (const char c : {'"', '<', '>', '\\', '^', '`', '{', '|', '}'})
        classes[static_cast<unsigned char>(c)] = 0;
    for (const char c : {'[', ']', '/', '?', '#', '@'})
        classes[static_cast<unsigned char>(c)] &= ~inUserInfo;
    return classes;
}();

// True when text[begin, end) holds only what QUrl in strict mode accepts in that part of a link;
// characters from 0x80 on are always accepted (QUrl encodes them).
bool strictlyValid(const char16_t* text, qsizetype begin, qsizetype end, unsigned char where) {
    for (qsizetype i = begin; i < end; ++i) {
        const char16_t c = text[i];
        if (c >= 0x80)
            continue;
        if ((strictClasses[c] & where) == 0)
            return false;
        if (c == u'%' && !(i + 2 < end && isHexDigit(text[i + 1]) && isHexDigit(text[i + 2])))
            return false;
    }
    return true;
}

// Four decimal numbers of 0 to 255 without leading zeros, separated by dots: the one form of an IPv4
// address that QUrl gives back exactly as written.
bool isPlainIpv4(const char16_t* text, qsizetype begin, qsizetype end) {
    int parts = 0;
    qsizetype i = begin;
    while (true) {
        const qsizetype first = i;
        int value = 0;
        while (i < end && i - first < 3 && text[i] >= u'0' && text[i] <= u'9')
            value = value * 10 + (text[i++] - u'0');
        const qsizetype digits = i - first;
        if (digits == 0 || (digits > 1 && text[first] == u'0') || value > 255)
            return false;
        ++parts;
        if (i == end)
            return parts == 4;
        if (text[i] != u'.' || parts == 4)
            return false;
        ++i;
    }
}

// The host of a plain link in the form QUrl gives it: a name of ASCII letters, digits, "-" and "_" in
// labels separated by single dots, lower-cased. None for anything QUrl would read in another way or
// refuse: an empty name, an empty label or a leading or trailing dot, a label longer than 63 characters
// or starting or ending with "-", a punycode ("xn--") label, and a last label starting with a digit
// (which QUrl may read as an IPv4 address in one of its short, octal or hex forms) unless the whole
// host is a plain IPv4 address.
std::optional<QString> plainHost(const char16_t* text, qsizetype begin, qsizetype end) {
    if (begin == end)
        return std::nullopt;
    QString host(end - begin, Qt::Uninitialized);
    auto* out = reinterpret_cast<char16_t*>(host.data());
    qsizetype labelStart = begin;
    for (qsizetype i = begin; i <= end; ++i) {
        if (i == end || text[i] == u'.') {
            const qsizetype length = i - labelStart;
            if (length == 0 || length > 63 || text[labelStart] == u'-' || text[i - 1] == u'-')
                return std::nullopt;
            if (length >= 4 && (text[labelStart] | 0x20) == u'x' && (text[labelStart + 1] | 0x20) == u'n' &&
                text[labelStart + 2] == u'-' && text[labelStart + 3] == u'-')
                return std::nullopt;
            if (i == end && text[labelStart] >= u'0' && text[labelStart] <= u'9')
                return isPlainIpv4(text, begin, end)
                           ? std::optional<QString>(QStringView(text + begin, end - begin).toString())
                           : std::nullopt;
            if (i < end)
                out[i - begin] = u'.';
            labelStart = i + 1;
            continue;
        }
        char16_t c = text[i];
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c + 0x20);
        else if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_'))
            return std::nullopt;
        out[i - begin] = c;
    }
    return host;
}

// A link in the shape nearly every share link has, taken apart without QUrl: "scheme://", an optional
// user-info, a plain host name (plainHost), an optional port, then path, query and fragment, each
// character one that QUrl in strict mode accepts where it stands. Gives none for everything else
// (IP literals, internationalised or percent-encoded names, a second "@", a malformed link): QUrl reads
// those, and words the error of a malformed one.
std::optional<ShareLinkUrl> splitPlain(const QString& link) {
    const auto* text = reinterpret_cast<const char16_t*>(link.constData());
    const qsizetype size = link.size();

    // The delimiters as QUrl finds them: the first "#", the first "?" before it, the first ":" before both.
    qsizetype colon = -1;
    qsizetype question = -1;
    qsizetype hash = -1;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = text[i];
        if (c == u'#') {
            hash = i;
            break;
        }
        if (question < 0) {
            if (c == u':' && colon < 0)
                colon = i;
            else if (c == u'?')
                question = i;
        }
    }
    if (colon < 1 || !((text[0] | 0x20) >= u'a' && (text[0] | 0x20) <= u'z'))
        return std::nullopt;
    for (qsizetype i = 1; i < colon; ++i) {
        const char16_t c = text[i];
        if (!(((c | 0x20) >= u'a' && (c | 0x20) <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' ||
              c == u'.'))
            return std::nullopt;
    }
    const qsizetype queryEnd = hash >= 0 ? hash : size;
    const qsizetype hierEnd = question >= 0 ? question : queryEnd;
    if (hierEnd - colon < 3 || text[colon + 1] != u'/' || text[colon + 2] != u'/')
        return std::nullopt;

    const qsizetype authorityStart = colon + 3;
    qsizetype authorityEnd = authorityStart;
    qsizetype at = -1;
    while (authorityEnd < hierEnd && text[authorityEnd] != u'/') {
        if (text[authorityEnd] == u'@') {
            if (at >= 0)
                return std::nullopt;
            at = authorityEnd;
        }
        ++authorityEnd;
    }
    qsizetype hostStart = authorityStart;
    if (at >= 0) {
        if (!strictlyValid(text, authorityStart, at, inUserInfo))
            return std::nullopt;
        hostStart = at + 1;
    }

    qsizetype hostEnd = authorityEnd;
    int port = -1;
    for (qsizetype i = authorityEnd - 1; i >= hostStart; --i) {
        if (text[i] != u':')
            continue;
        hostEnd = i;
        const qsizetype digits = authorityEnd - i - 1;
        if (digits > 5)
            return std::nullopt;
        if (digits > 0) {
            port = 0;
            for (qsizetype d = i + 1; d < authorityEnd; ++d) {
                if (text[d] < u'0' || text[d] > u'9')
                    return std::nullopt;
                port = port * 10 + (text[d] - u'0');
            }
            if (port > 65535)
                return std::nullopt;
        }
        break;
    }
    std::optional<QString> host = plainHost(text, hostStart, hostEnd);
    if (!host)
        return std::nullopt;

    if (!strictlyValid(text, authorityEnd, hierEnd, anywhere) ||
        (question >= 0 && !strictlyValid(text, question + 1, queryEnd, anywhere)) ||
        (hash >= 0 && !strictlyValid(text, hash + 1, size, anywhere)))
        return std::nullopt;

    ShareLinkUrl parts;
    parts.host = std::move(*host);
    parts.port = port;
    if (at >= 0)
        parts.userInfo = QString(link.constData() + authorityStart, at - authorityStart);
    if (question >= 0)
        parts.query = parseQuery(QStringView(link).sliced(question + 1, queryEnd - question - 1));
    if (hash >= 0)
        parts.fragment = QString(link.constData() + hash + 1, size - hash - 1);
    return parts;
}

// A raw space, "|", "{", "}", or a "%" that does not start an escape.
bool isLoose(const QChar* text, qsizetype i, qsizetype size) {
    const char16_t c = text[i].unicode();
    return c == u' ' || c == u'|' || c == u'{' || c == u'}' ||
           (c == u'%' && !(i + 2 < size && isHexDigit(text[i + 1].unicode()) && isHexDigit(text[i + 2].unicode())));
}

} // namespace

QString ShareLinkUrl::escapeLoose(const QString& link) {
    qsizetype from = link.indexOf(QLatin1Char('?'));
    const qsizetype hash = link.indexOf(QLatin1Char('#'));
    if (from < 0 || (hash >= 0 && hash < from))
        from = hash;
    if (from < 0)
        return link;
    const QChar* data = link.constData();
    const qsizetype size = link.size();
    qsizetype i = from;
    while (i < size && !isLoose(data, i, size))
        ++i;
    if (i == size)
        return link;
    QString text;
    text.reserve(size + 16);
    qsizetype plain = 0; // the start of the characters not yet copied
    for (; i < size; ++i) {
        if (!isLoose(data, i, size))
            continue;
        text.append(data + plain, i - plain);
        plain = i + 1;
        switch (data[i].unicode()) {
        case u' ':
            text += QLatin1String("%20");
            break;
        case u'|':
            text += QLatin1String("%7C");
            break;
        case u'{':
            text += QLatin1String("%7B");
            break;
        case u'}':
            text += QLatin1String("%7D");
            break;
        default:
            text += QLatin1String("%25");
            break;
        }
    }
    text.append(data + plain, size - plain);
    return text;
}

ShareLinkUrl ShareLinkUrl::parse(const QString& rawLink) {
    const QString link = escapeLoose(rawLink);
    if (std::optional<ShareLinkUrl> plain = splitPlain(link))
        return std::move(*plain);

    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid())
        throw FormatError(QStringLiteral("Invalid URL: ") + reason(url));
    ShareLinkUrl parts;
    parts.host = url.host(QUrl::EncodeUnicode); // DNS and TLS need the ASCII form of a name
    parts.port = url.port(-1);

    QStringView rest(link);
    const qsizetype hash = rest.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        parts.fragment = rest.mid(hash + 1).toString();
        rest = rest.left(hash);
    }
    const qsizetype question = rest.indexOf(QLatin1Char('?'));
    if (question >= 0) {
        parts.query = parseQuery(rest.mid(question + 1));
        rest = rest.left(question);
    }
    const qsizetype start = rest.indexOf(QLatin1String("//"));
    if (start >= 0) {
        QStringView authority = rest.mid(start + 2);
        const qsizetype slash = authority.indexOf(QLatin1Char('/'));
        if (slash >= 0)
            authority = authority.left(slash);
        const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
        if (at >= 0)
            parts.userInfo = authority.left(at).toString();
    }
    return parts;
}

QString ShareLinkUrl::displayName() const {
    // Without an escape and without a lone surrogate (which the UTF-8 round trip would replace) the
    // name is the fragment itself.
    bool plain = true;
    for (const QChar c : fragment) {
        if (c == u'%' || c.isSurrogate()) {
            plain = false;
            break;
        }
    }
    if (plain)
        return fragment;
    return QUrl::fromPercentEncoding(fragment.toUtf8());
}

QString ShareLinkUrl::linkName(const QString& link, const QString& fallback) {
    const qsizetype hash = link.indexOf(QLatin1Char('#'));
    QString name;
    if (hash >= 0)
        name = ShareLinkUrl{.fragment = escapeLoose(link.mid(hash)).mid(1)}.displayName();
    return name.isEmpty() ? fallback : name;
}

namespace ShareLinkTls {

std::optional<QString> fingerprint(const QString& value) {
    static const std::array<QLatin1String, 10> known = {
        QLatin1String("chrome"), QLatin1String("firefox"),   QLatin1String("edge"), QLatin1String("safari"),
        QLatin1String("360"),    QLatin1String("qq"),        QLatin1String("ios"),  QLatin1String("android"),
        QLatin1String("random"), QLatin1String("randomized")};
    for (const QLatin1String& name : known) {
        if (value.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

std::optional<QStringList> alpn(const UrlComponents& query) {
    const QString value = query.value(QStringLiteral("alpn"));
    if (value.isEmpty())
        return std::nullopt;
    return value.split(QLatin1Char(','));
}

bool insecure(const UrlComponents& query) {
    for (const QString& key : {QStringLiteral("allowInsecure"), QStringLiteral("insecure")}) {
        const auto it = query.constFind(key);
        if (it != query.cend() && (*it == QLatin1String("1") || *it == QLatin1String("true")))
            return true;
    }
    return false;
}

OutboundTLS block(const UrlComponents& query, const QString& lowerSecurity) {
    OutboundTLS tls;
    tls.enabled = true;
    tls.serverName = query.value(QStringLiteral("sni"));
    tls.insecure = insecure(query);
    tls.alpn = alpn(query);
    if (const auto it = query.constFind(QStringLiteral("fp")); it != query.cend()) {
        if (std::optional<QString> accepted = fingerprint(*it))
            tls.utls = UTLSSettings{true, std::move(accepted)};
    }
    if (lowerSecurity == QLatin1String("reality"))
        tls.reality = RealitySettings{true, query.value(QStringLiteral("pbk")), query.value(QStringLiteral("sid"))};
    return tls;
}

} // namespace ShareLinkTls
