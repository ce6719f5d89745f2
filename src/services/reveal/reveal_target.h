#pragma once

#include <string>

#include "models/app_error.h"

namespace vexa {

enum class RevealKind { file, folder };

// What revealing `path` should show: a regular file selected in its folder,
// or anything else opened as a folder. Fails with `path_missing` when the path
// cannot be queried (links are followed).
Result<RevealKind> reveal_target(const std::string& path);

}  // namespace vexa
