/*
 * Builds the two rejection forms: an AppError as its JSON object, or a dispatcher text as a JSON
 * string.
 */
#include "commands/command_result.h"

#include "models/app_error_json.h"

namespace vexa {

tl::unexpected<Rejection> reject_with(const AppError& error) {
    return tl::unexpected(Rejection{app_error_to_json(error)});
}

tl::unexpected<Rejection> reject_with_text(std::string text) {
    return tl::unexpected(Rejection{nlohmann::ordered_json(std::move(text))});
}

}  // namespace vexa
