#pragma once

#include <optional>
#include <string>

#include "models/app_error.h"
#include "services/app/app_handle.h"

namespace vexa {

// "快捷键 {} 无法注册，可能写法不支持或已被其他程序占用" with the service's reason as detail.
AppError shortcut_refused(const std::string& shortcut, const std::string& reason);

// Replaces the registered shortcut with `next` (none: nothing registered).
// When `next` cannot be registered, `previous` is registered again and the
// call fails with invalid_shortcut. Waits for the main thread.
Result<void> apply_new_download_shortcut(AppHandle& app, const std::optional<std::string>& previous,
                                         const std::optional<std::string>& next);

}  // namespace vexa
