/*
 * Swaps the registered global shortcut for a new one, and tries to register the previous one again
 * when the new one is refused.
 */
#include "services/settings/new_download_shortcut.h"

#include <fmt/format.h>

namespace vexa {

AppError shortcut_refused(const std::string& shortcut, const std::string& reason) {
    return with_detail(
        new_app_error("invalid_shortcut",
                      fmt::format("快捷键 {} 无法注册，可能写法不支持或已被其他程序占用", shortcut)),
        reason);
}

Result<void> apply_new_download_shortcut(AppHandle& app, const std::optional<std::string>& previous,
                                         const std::optional<std::string>& next) {
    // Every shortcut is dropped first, so an empty next leaves none registered and succeeds.
    app.unregister_all_shortcuts();
    if (!next) return {};
    auto registered = app.register_shortcut(*next);
    if (registered) return {};
    // The result of this restore is ignored; the returned error always names next, with the
    // refusal reason as its detail.
    if (previous) (void)app.register_shortcut(*previous);
    return fail(shortcut_refused(*next, registered.error()));
}

}  // namespace vexa
