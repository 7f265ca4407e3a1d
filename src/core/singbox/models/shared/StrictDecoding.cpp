#include "StrictDecoding.h"

#include <QStringDecoder>

namespace StrictDecoding {

std::optional<QByteArray> base64(const QString& text, Alphabet alphabet) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    const bool urlSafe = alphabet == Alphabet::StandardOrUrlSafe;
    QByteArray bytes(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        char16_t u = text[i].unicode();
        if (urlSafe && (u == '-' || u == '_'))
            u = u == '-' ? '+' : '/';
        const bool known = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' ||
                           u == '/' || u == '=';
        if (!known)
            return std::nullopt;
        bytes[i] = char(u);
    }
    // "=" only as the last one or two characters.
    const qsizetype firstPad = text.indexOf(QLatin1Char('='));
    if (firstPad >= 0 &&
        (firstPad < text.size() - 2 || text.sliced(firstPad).count(QLatin1Char('=')) != text.size() - firstPad))
        return std::nullopt;
    auto result =
        QByteArray::fromBase64Encoding(bytes, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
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
