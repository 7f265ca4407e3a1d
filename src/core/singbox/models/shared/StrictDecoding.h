#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// The program's strict decoders: the payloads of share links and the base64 test of imported texts.
namespace StrictDecoding {

enum class Alphabet { Standard, StandardOrUrlSafe };

// RFC 4648 base64 with padding required: a length that is not a multiple of four, a character outside
// the alphabet or a misplaced "=" gives none. StandardOrUrlSafe also reads "-" and "_" as "+" and "/".
std::optional<QByteArray> base64(QStringView text, Alphabet alphabet = Alphabet::Standard);
// UTF-8 without replacement: any invalid sequence gives none.
std::optional<QString> utf8(const QByteArray& bytes);

} // namespace StrictDecoding
