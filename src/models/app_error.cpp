/*
 * Builds and formats AppError values: new_app_error starts with no detail, with_detail sets one on
 * its own copy, and the two formatters give the line with or without that detail.
 */
#include "models/app_error.h"

namespace vexa {

AppError new_app_error(std::string code, std::string message) {
    return AppError{std::move(code), std::move(message), std::nullopt};
}

AppError with_detail(AppError error, std::string detail) {
    error.detail = std::move(detail);
    return error;
}

AppError map_db_error(std::string db_text) {
    return with_detail(new_app_error("db_error", "本地数据库操作失败"), std::move(db_text));
}

std::string format_app_error(const AppError& error) { return error.code + ": " + error.message; }

std::string format_app_error_with_detail(const AppError& error) {
    // An empty detail counts as none, so the text never ends in " ()".
    if (!error.detail || error.detail->empty()) return format_app_error(error);
    return format_app_error(error) + " (" + *error.detail + ")";
}

}  // namespace vexa
