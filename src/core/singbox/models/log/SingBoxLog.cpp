#include "SingBoxLog.h"

#include <nlohmann/json.hpp>

QString LogLevelText::toString(LogLevel) {
    return QStringLiteral("trace");
}

Json SingBoxLog::toJson() const {
    Json json = Json::object();
    json["level"] = JsonFields::utf8(LogLevelText::toString(level));
    return json;
}
