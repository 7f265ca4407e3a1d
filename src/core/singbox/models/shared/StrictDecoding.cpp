#include "StrictDecoding.h"

#include <QStringDecoder>

namespace StrictDecoding {

std::optional<QByteArray> base64(const QString& text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool alphabet = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' ||
                              u == '/' || u == '=';
        if (!alphabet)
            return std::nullopt;
    }
    // "=" only as the last one or two characters.
    const qsizetype firstPad = text.indexOf(QLatin1Char('='));
    if (firstPad >= 0 &&
        (firstPad < text.size() - 2 || text.sliced(firstPad).count(QLatin1Char('=')) != text.size() - firstPad))
        return std::nullopt;
    auto result = QByteArray::fromBase64Encoding(text.toLatin1(),
                                                 QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return std::move(*result);
}

std::optional<QString> utf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace StrictDecoding
