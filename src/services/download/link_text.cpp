#include "services/download/link_text.h"

#include "models/text.h"

namespace vexa {

Result<std::string> normalize_link(std::string_view text) {
    std::string link = trim_unicode_space(replace_invalid_utf8(text));
    if (link.empty()) return fail(new_app_error("invalid_url", "请输入视频链接"));
    if (has_nul(link)) return fail(new_app_error("invalid_url", "视频链接不能包含空字符"));
    return link;
}

}  // namespace vexa
