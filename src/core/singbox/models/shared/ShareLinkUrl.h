#pragma once

#include "singbox/models/shared/OutboundTLS.h"
#include "singbox/models/v2ray_transport/SingBoxV2rayTransport.h"

#include <optional>

// One URL-form share link ("vless://", "trojan://", "ss://") taken apart. The link is checked as
// QUrl in strict mode checks it (links of the usual shape by hand, the others by QUrl itself); the
// pieces are then read from the text itself, so nothing is normalised.
// Real links often carry a raw space, "|", "{", "}" or a lone "%" in their name or a query value;
// these are percent-encoded first (escapeLoose), so such a link is read, not refused.
struct ShareLinkUrl {
    QString userInfo;    // between "//" and "@", not percent-decoded; "" without one
    QString host;        // as QUrl gives it, internationalised names in their ASCII (punycode) form;
                         // an IPv6 literal without its brackets
    int port = -1;       // the explicit port, -1 without one
    UrlComponents query; // form-decoded, the last of repeated keys wins
    QString fragment;    // after "#", percent-encoded as in the (escaped) link

    // Raises FormatError "Invalid URL: " + the parser's reason for a malformed link. The reason
    // never repeats the link, which carries the server's credentials.
    static ShareLinkUrl parse(const QString& link);
    // The link with a raw space, "|", "{", "}" and every "%" that starts no escape percent-encoded
    // in its query and fragment; the part before them is left alone.
    static QString escapeLoose(const QString& link);

    // The fragment percent-decoded as UTF-8, "+" kept: the display name a link carries.
    [[nodiscard]] QString displayName() const;
    // The display name of a link already parsed: its fragment percent-decoded, or fallback when it
    // has none. The fragment is simply what follows the first "#" (escaped as the parser did).
    [[nodiscard]] static QString linkName(const QString& link, const QString& fallback);
};

// What VLESS and Trojan links share: their TLS parameters.
namespace ShareLinkTls {

// The "fp" parameter when it names a known fingerprint in any letter case, unchanged.
std::optional<QString> fingerprint(const QString& value);
// The "alpn" parameter split at every ",", empty items kept; none when absent or empty.
std::optional<QStringList> alpn(const UrlComponents& query);
// True only when the link asks for it: "allowInsecure" or "insecure" = "1" or "true".
bool insecure(const UrlComponents& query);
// The TLS block of a link whose security (lower-cased) is "tls" or "reality".
OutboundTLS block(const UrlComponents& query, const QString& lowerSecurity);

} // namespace ShareLinkTls
