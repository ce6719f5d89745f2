/*
 * Tidies the link text the page sent and refuses it with invalid_url errors, checking size,
 * emptiness, NUL bytes and size again in that order.
 */
#include "services/download/link_text.h"

#include <fmt/format.h>

#include "models/text.h"

namespace vexa {
namespace {

AppError too_long(std::size_t size) {
    return with_detail(new_app_error("invalid_url", "视频链接过长，请检查后再试"),
                       fmt::format("{} bytes, at most {}", size, kMaxLinkBytes));
}

}  // namespace

Result<std::string> normalize_link(std::string_view text) {
    // A longer text is refused before it is copied or scanned.
    if (text.size() > 4 * kMaxLinkBytes) return fail(too_long(text.size()));
    std::string link = trim_unicode_space(replace_invalid_utf8(text));
    if (link.empty()) return fail(new_app_error("invalid_url", "请输入视频链接"));
    if (has_nul(link)) return fail(new_app_error("invalid_url", "视频链接不能包含空字符"));
    // The cap is checked again after cleanup, since replacement can lengthen the text; 20000 bytes
    // pass the first check (at most 65536) but fail here.
    if (link.size() > kMaxLinkBytes) return fail(too_long(link.size()));
    return link;
}

}  // namespace vexa
