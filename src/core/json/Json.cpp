/*
 * Converts between Qt text and ordered JSON, and reads object members with their types checked.
 * parseText counts nesting before it parses, so text that is too deep never reaches the parser.
 * The readers look a member up through find, which folds a missing key and a null into one null
 * pointer, and test the stored type before taking the value. The readers with a fallback wrap the
 * optional ones, so the fallback replaces an absent value but never one of the wrong type.
 */
#include "Json.h"

#include "utils/Errors.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace JsonFields {

namespace {

[[noreturn]] void wrongType(const char* key, const char* expected) {
    throw FormatError(QStringLiteral("Invalid value of \"%1\": expected %2")
                          .arg(QString::fromUtf8(key), QString::fromUtf8(expected)));
}

// The pointer leads into the object itself, so it lasts only while that object lives unchanged. On
// a value that is not an object the lookup finds nothing, and every key reads as absent.
const Json* find(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

} // namespace

// Counts openers up and closers down: "[[1]]" goes 1, 2, 1, 0. Surplus closers take the count
// below zero, but the parser rejects such text at the first of them.
void checkDepth(const char* begin, const char* end) {
    int depth = 0;
    for (const char* at = begin; at != end; ++at) {
        switch (*at) {
        case '"':
            // to the closing quote; a backslash always takes the character after it along
            for (++at; at != end && *at != '"'; ++at) {
                // The extra step keeps an escaped quote from ending the string. If the backslash
                // was the last byte, the loop's own increment would run past the end, hence the
                // return.
                if (*at == '\\' && ++at == end)
                    return;
            }
            if (at == end)
                return; // unterminated: the parser says so
            break;
        case '[':
        case '{':
            // The 64th open level still passes; the 65th throws.
            if (++depth > maxDepth)
                throw FormatError(QStringLiteral("Invalid JSON: nested deeper than %1 levels").arg(maxDepth));
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            break;
        }
    }
}

Json parseText(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    checkDepth(utf8.constData(), utf8.constData() + utf8.size());
    try {
        return Json::parse(utf8);
    } catch (const Json::exception& e) {
        throw FormatError(QStringLiteral("Invalid JSON: ") + QString::fromUtf8(e.what()));
    }
}

const Json& object(const Json& value) {
    if (!value.is_object())
        throw FormatError(QStringLiteral("Expected a JSON object"));
    return value;
}

QString text(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (value == nullptr)
        throw FormatError(QStringLiteral("Missing required key \"%1\"").arg(QString::fromUtf8(key)));
    if (!value->is_string())
        wrongType(key, "a text");
    // get_ref reads the string without a copy. It throws the library's own exception on another
    // type, so the check above must come first to give a FormatError.
    return fromUtf8(value->get_ref<const std::string&>());
}

std::optional<QString> optionalText(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (value == nullptr)
        return std::nullopt;
    if (!value->is_string())
        wrongType(key, "a text");
    return fromUtf8(value->get_ref<const std::string&>());
}

QString textOr(const Json& object, const char* key, const QString& fallback) {
    return optionalText(object, key).value_or(fallback);
}

std::optional<qint64> optionalInteger(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (value == nullptr)
        return std::nullopt;
    // The parser stores 5 as unsigned, -5 as signed and 5.0 as a float, so each kind needs its own
    // range check.
    switch (value->type()) {
    case Json::value_t::number_integer:
        return value->get<qint64>();
    case Json::value_t::number_unsigned: {
        const auto number = value->get<quint64>();
        // 9223372036854775807 still fits; one more leaves the switch for the range error.
        if (number > static_cast<quint64>(std::numeric_limits<qint64>::max()))
            break;
        return static_cast<qint64>(number);
    }
    case Json::value_t::number_float: {
        // 2.9 becomes 2 and -2.9 becomes -2. The range is tested before the cast, because casting
        // a double that does not fit is undefined; -2^63 itself fits, so the lower bound is
        // exclusive.
        const double number = std::trunc(value->get<double>());
        // 2^63 is exactly representable; anything at or beyond it does not fit.
        if (!std::isfinite(number) || number >= 9223372036854775808.0 || number < -9223372036854775808.0)
            break;
        return static_cast<qint64>(number);
    }
    default:
        wrongType(key, "a number");
    }
    throw FormatError(QStringLiteral("Invalid value of \"%1\": number out of range").arg(QString::fromUtf8(key)));
}

qint64 integerOr(const Json& object, const char* key, qint64 fallback) {
    return optionalInteger(object, key).value_or(fallback);
}

qint64 integer(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (value == nullptr)
        throw FormatError(QStringLiteral("Missing required key \"%1\"").arg(QString::fromUtf8(key)));
    // True for signed and unsigned storage but not for floats, so 3.0 is refused here although
    // optionalInteger would accept it.
    if (!value->is_number_integer())
        wrongType(key, "an integer");
    // The value was found above, so the optional is never empty; an unsigned number that is too
    // large still throws from this call.
    return *optionalInteger(object, key);
}

std::optional<bool> optionalBool(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (value == nullptr)
        return std::nullopt;
    if (!value->is_boolean())
        wrongType(key, "a flag");
    return value->get<bool>();
}

bool boolOr(const Json& object, const char* key, bool fallback) {
    return optionalBool(object, key).value_or(fallback);
}

std::optional<QStringList> optionalTextList(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (value == nullptr)
        return std::nullopt;
    if (!value->is_array())
        wrongType(key, "a list of texts");
    QStringList list;
    list.reserve(static_cast<qsizetype>(value->size()));
    // One wrong element fails the whole list. An empty array gives an empty list, which differs
    // from the nullopt of an absent key.
    for (const Json& item : *value) {
        if (!item.is_string())
            wrongType(key, "a list of texts");
        list.append(fromUtf8(item.get_ref<const std::string&>()));
    }
    return list;
}

std::optional<Headers> optionalHeaders(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (value == nullptr)
        return std::nullopt;
    if (!value->is_object())
        wrongType(key, "an object of texts");
    Headers map;
    map.reserve(value->size());
    for (auto it = value->begin(); it != value->end(); ++it) {
        if (!it->is_string())
            wrongType(key, "an object of texts");
        map.emplace_back(fromUtf8(it.key()), fromUtf8(it->get_ref<const std::string&>()));
    }
    return map;
}

const Json* optionalObject(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (value != nullptr && !value->is_object())
        wrongType(key, "an object");
    return value;
}

Json textList(const QStringList& list) {
    // Starting from an explicit array makes an empty list come out as [] rather than null.
    Json array = Json::array();
    for (const QString& item : list)
        array.push_back(utf8(item));
    return array;
}

Json headers(const Headers& map) {
    Json object = Json::object();
    // A repeated key keeps its first position but takes the last value: X=1, Y=2, X=3 is written
    // as X=3, Y=2.
    for (const auto& [key, value] : map)
        object[utf8(key)] = utf8(value);
    return object;
}

// An empty value does not remove a key that json already holds.
void putUnlessEmpty(Json& json, const char* key, const QString& value) {
    if (!value.isEmpty())
        json[key] = utf8(value);
}

} // namespace JsonFields
