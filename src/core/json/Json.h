#pragma once

#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <utility>
#include <vector>

// Every JSON form of the program keeps its keys in the order they were written. Only the declaration is
// here: a source file that builds, reads or writes values includes <nlohmann/json.hpp> itself.
using Json = nlohmann::ordered_json;

// A map of text to text that keeps the order of its keys (transport headers).
using Headers = std::vector<std::pair<QString, QString>>;

// Typed reading of the members of a JSON object. Every fault raises a FormatError that names the key
// and what was wrong with it; nothing is read halfway. "Absent" means the key is missing or null.
namespace JsonFields {

// The deepest nesting of arrays and objects any JSON we read may have. Our own records nest a few
// levels; outside texts (answers, links, stored records someone else wrote) are refused beyond this,
// since copying, comparing or writing out a value recurses once per level.
inline constexpr int maxDepth = 64;

// Raises FormatError "Invalid JSON: nested deeper than 64 levels" when the text's arrays and objects
// nest deeper than maxDepth. One pass over the bytes, strings skipped; nothing else is checked.
void checkDepth(const char* begin, const char* end);

// Parses a stored text; malformed JSON raises FormatError "Invalid JSON: " + the parser's message.
Json parseText(const QString& text);

// The object itself; anything else raises "Expected a JSON object".
const Json& object(const Json& value);

// Required text: a missing, null or non-text value raises.
QString text(const Json& object, const char* key);
// Text with a default for an absent value; a non-text value raises.
QString textOr(const Json& object, const char* key, const QString& fallback);
std::optional<QString> optionalText(const Json& object, const char* key);
// Any JSON number, truncated towards zero; a value outside the 64-bit range raises.
std::optional<qint64> optionalInteger(const Json& object, const char* key);
qint64 integerOr(const Json& object, const char* key, qint64 fallback);
// A JSON integer only (no fractions); a missing or null value raises.
qint64 integer(const Json& object, const char* key);
std::optional<bool> optionalBool(const Json& object, const char* key);
bool boolOr(const Json& object, const char* key, bool fallback);
// A list whose every element is a text.
std::optional<QStringList> optionalTextList(const Json& object, const char* key);
// An object whose every value is a text, in stored order.
std::optional<Headers> optionalHeaders(const Json& object, const char* key);
// The nested object under key, or null when absent; a non-object value raises.
const Json* optionalObject(const Json& object, const char* key);

// Writing helpers: UTF-8 at the JSON boundary.
inline std::string utf8(const QString& text) {
    return text.toStdString();
}
inline QString fromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}
Json textList(const QStringList& list);
Json headers(const Headers& map);
// Writes the text under key unless it is empty (the key is then left out).
void putUnlessEmpty(Json& json, const char* key, const QString& value);

} // namespace JsonFields
