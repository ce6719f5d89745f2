#include "commands/command_result.h"

#include <fmt/format.h>

#include "models/app_error_json.h"

namespace vexa {

tl::unexpected<Rejection> reject_with(const AppError& error) {
    return tl::unexpected(Rejection{app_error_to_json(error)});
}

tl::unexpected<Rejection> reject_with_text(std::string text) {
    return tl::unexpected(Rejection{nlohmann::ordered_json(std::move(text))});
}

CommandResult not_built(std::string_view command) {
    return reject_with(with_detail(new_app_error("not_implemented", "此功能尚未完成"),
                                   fmt::format("command `{}` is not available in this build yet", command)));
}

}  // namespace vexa
