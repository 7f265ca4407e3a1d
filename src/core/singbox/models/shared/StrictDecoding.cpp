#include "StrictDecoding.h"

#include <QStringDecoder>
#include <array>

namespace {

// The value of each base64 character below 0x80, -1 for the others; "-" and "_" are -2 (the URL-safe 62 and 63).
constexpr std::array<signed char, 128> base64Values = [] {
    std::array<signed char, 128> values{};
    values.fill(-1);
    for (int c = 'A'; c <= 'Z'; ++c)
        values[c] = static_cast<signed char>(c - 'A');
    for (int c = 'a'; c <= 'z'; ++c)
        values[c] = static_cast<signed char>(c - 'a' + 26);
    for (int c = '0'; c <= '9'; ++c)
        values[c] = static_cast<signed char>(c - '0' + 52);
    values['+'] = 62;
    values['/'] = 63;
    values['-'] = -2;
    values['_'] = -2;
    return values;
}();

} // namespace

namespace StrictDecoding {

std::optional<QByteArray> base64(QStringView text, Alphabet alphabet) {
    const qsizetype size = text.size();
    if (size % 4 != 0)
        return std::nullopt;
    const char16_t* in = text.utf16();
    // "=" only as the last one or two characters.
    qsizetype padding = 0;
    if (size > 0 && in[size - 1] == u'=')
        padding = in[size - 2] == u'=' ? 2 : 1;
    const qsizetype digits = size - padding;
    const bool urlSafe = alphabet == Alphabet::StandardOrUrlSafe;
    QByteArray bytes(digits * 6 / 8, Qt::Uninitialized);
    char* out = bytes.data();
    unsigned int bits = 0;
    int count = 0;
    for (qsizetype i = 0; i < digits; ++i) {
        const char16_t c = in[i];
        int value = c < 0x80 ? base64Values[c] : -1;
        if (value == -2)
            value = urlSafe ? (c == u'-' ? 62 : 63) : -1;
        if (value < 0)
            return std::nullopt;
        bits = (bits << 6) | unsigned(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            *out++ = char(bits >> count);
            bits &= (1u << count) - 1;
        }
    }
    return bytes;
}

std::optional<QString> utf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace StrictDecoding
