/*
 * Two JSON forms of an AppError with the same three keys and a null detail when it is absent; they
 * differ only in key order, which ordered_json keeps as inserted.
 */
#include "models/app_error_json.h"

#include "models/json_writer.h"

namespace vexa {

nlohmann::ordered_json to_json(const AppError& error) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["code"] = error.code;
    json["message"] = error.message;
    json["detail"] = json_or_null(error.detail);
    return json;
}

nlohmann::ordered_json app_error_to_json(const AppError& error) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["code"] = error.code;
    json["detail"] = json_or_null(error.detail);
    json["message"] = error.message;
    return json;
}

}  // namespace vexa
