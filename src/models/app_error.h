#pragma once

#include <optional>
#include <string>
#include <tl/expected.hpp>

namespace vexa {

// The one error record of the program. `code` names the rule or step that
// failed, `message` is the sentence shown to the user, `detail` the technical
// text behind it.
struct AppError {
    std::string code;
    std::string message;
    std::optional<std::string> detail;

    bool operator==(const AppError&) const = default;
};

template <class T>
using Result = tl::expected<T, AppError>;

inline tl::unexpected<AppError> fail(AppError error) { return tl::unexpected<AppError>(std::move(error)); }

AppError new_app_error(std::string code, std::string message);
AppError with_detail(AppError error, std::string detail);

// A failed database operation as the user sees it: code "db_error", the
// database layer's own text as the detail.
AppError map_db_error(std::string db_text);

// "code: message"; the detail is never part of it.
std::string format_app_error(const AppError& error);

// "code: message (detail)", for diagnostics that must say what went wrong
// underneath (the database's own text); just "code: message" without a detail.
std::string format_app_error_with_detail(const AppError& error);

}  // namespace vexa
