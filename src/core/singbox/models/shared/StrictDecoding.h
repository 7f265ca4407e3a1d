#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Strict decoders for the payloads of share links.
namespace StrictDecoding {

// RFC 4648 base64 with the standard alphabet and padding required: a length that is not a multiple
// of four, a character outside the alphabet or a misplaced "=" gives none.
std::optional<QByteArray> base64(const QString& text);
// UTF-8 without replacement: any invalid sequence gives none.
std::optional<QString> utf8(const QByteArray& bytes);

} // namespace StrictDecoding
