#include "SingBoxDataSource.h"

#include <nlohmann/json.hpp>

Json SingBoxDataSource::toJson() const {
    Json json = Json::object();
    json["path"] = JsonFields::utf8(path);
    json["download_url"] = JsonFields::utf8(downloadUrl);
    return json;
}
