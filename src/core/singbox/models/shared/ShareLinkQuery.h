#pragma once

#include "singbox/models/shared/OutboundTLS.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The query of a share link being written, its items in the order they are added. Values are
// percent-encoded except "/", "," and ":"; "+" and " " are encoded, because the reader takes "+" in
// a query as a space.
class ShareLinkQuery {
public:
    void add(const char* key, const QString& value);
    // Adds the value when it is set and not empty.
    void addIfSet(const char* key, const std::optional<QString>& value);
    // "?" and the items, or "" without any.
    [[nodiscard]] const QString& text() const { return m_text; }

private:
    QString m_text;
};

// The pieces of a written link around its query.
namespace ShareLinkText {

// Percent-encodes everything but the unreserved characters and those in keep.
[[nodiscard]] QString encoded(const QString& text, const QByteArray& keep = QByteArray());
// host[:port], an IPv6 literal in brackets.
[[nodiscard]] QString hostPart(const std::optional<QString>& server, const std::optional<qint64>& port);
// "#" and the encoded name, or "" for an empty one.
[[nodiscard]] QString fragment(const QString& name);

} // namespace ShareLinkText

namespace ShareLinkTls {

// The TLS parameters of a VLESS or Trojan link.
void addTo(ShareLinkQuery& query, const OutboundTLS& tls);
// The security a VLESS or Trojan link names: the stored one when it is TLS or REALITY, otherwise the
// kind of an enabled TLS block; empty without TLS.
[[nodiscard]] QString securityOf(const std::optional<QString>& security, const std::optional<OutboundTLS>& tls);

} // namespace ShareLinkTls
