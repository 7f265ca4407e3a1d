#include "StrictDecoding.h"

#include <QStringDecoder>
#include <array>

namespace {

using Values = std::array<signed char, 128>;

// The value of each base64 character below 0x80, -1 for the others; with urlSafe "-" and "_" are 62 and 63
// as well as "+" and "/".
constexpr Values base64Values(bool urlSafe) {
    Values values{};
    values.fill(-1);
    for (int c = 'A'; c <= 'Z'; ++c)
        values[c] = static_cast<signed char>(c - 'A');
    for (int c = 'a'; c <= 'z'; ++c)
        values[c] = static_cast<signed char>(c - 'a' + 26);
    for (int c = '0'; c <= '9'; ++c)
        values[c] = static_cast<signed char>(c - '0' + 52);
    values['+'] = 62;
    values['/'] = 63;
    if (urlSafe) {
        values['-'] = 62;
        values['_'] = 63;
    }
    return values;
}

constexpr Values standardValues = base64Values(false);
constexpr Values urlSafeValues = base64Values(true);

int valueOf(const Values& values, char16_t c) {
    return c < 0x80 ? values[c] : -1;
}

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
    const Values& values = alphabet == Alphabet::StandardOrUrlSafe ? urlSafeValues : standardValues;
    QByteArray bytes(digits * 6 / 8, Qt::Uninitialized);
    char* out = bytes.data();
    // Whole groups of four characters, then the two or three before the padding.
    const qsizetype whole = digits - digits % 4;
    for (qsizetype i = 0; i < whole; i += 4) {
        const int a = valueOf(values, in[i]);
        const int b = valueOf(values, in[i + 1]);
        const int c = valueOf(values, in[i + 2]);
        const int d = valueOf(values, in[i + 3]);
        if ((a | b | c | d) < 0)
            return std::nullopt;
        const unsigned int group = unsigned(a) << 18 | unsigned(b) << 12 | unsigned(c) << 6 | unsigned(d);
        *out++ = char(group >> 16);
        *out++ = char(group >> 8);
        *out++ = char(group);
    }
    unsigned int bits = 0;
    int count = 0;
    for (qsizetype i = whole; i < digits; ++i) {
        const int value = valueOf(values, in[i]);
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
