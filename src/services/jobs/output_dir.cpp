/*
 * Turns the text given for a download folder into an absolute, normalised path to store, and
 * creates that folder only when asked. The checks run in order: empty after trimming, a NUL byte,
 * bytes that are not UTF-8, "~" expansion, then absoluteness. Each refusal carries its own message
 * and detail.
 */
#include "services/jobs/output_dir.h"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include "infrastructure/fs/home_dir.h"
#include "infrastructure/fs/new_folders.h"
#include "models/text.h"

namespace vexa {
namespace {

AppError unusable(std::string detail) {
    return with_detail(new_app_error("invalid_output_dir", "下载目录不可用"), std::move(detail));
}

}  // namespace

Result<std::string> resolve_output_dir(std::string_view text) {
    std::string folder = trim_unicode_space(text);
    if (folder.empty()) return fail(new_app_error("invalid_output_dir", "请选择下载目录"));
    if (has_nul(folder)) return fail(unusable(std::string(kNulInPathDetail)));
    if (has_lost_bytes(folder))
        return fail(
            with_detail(new_app_error("invalid_output_dir", std::string(kNotUtf8FolderMessage)), folder));
    if (folder == "~" || folder.starts_with("~/")) {
        auto expanded = expand_home(folder);
        if (!expanded) return fail(unusable("the home folder is unknown, so \"~\" cannot be expanded"));
        folder = expanded->string();
    }
    // Checked only after expansion, so "~/videos" passes as a path under the home folder, while
    // "videos" or "./videos" is refused.
    if (folder.front() != '/') {
        return fail(with_detail(new_app_error("invalid_output_dir", "下载目录必须是完整路径（以 / 开头）"),
                                fmt::format("not an absolute path: {}", folder)));
    }
    // lexically_normal drops "." and ".." parts and doubled slashes without touching the disk, and
    // may keep a trailing slash. The loop strips it but keeps a lone "/": "/a/./b//c/.." becomes
    // "/a/b/" and then "/a/b".
    std::string normal = std::filesystem::path(folder).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

Result<void> ensure_output_dir(const std::string& folder) {
    auto made = make_folders(folder);
    if (!made) return fail(unusable(fmt::format("{}: {}", folder, made.error().message())));
    return {};
}

}  // namespace vexa
