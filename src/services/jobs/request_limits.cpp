/*
 * Enforces byte limits on a new job request in place. Sections are checked first, then the other
 * option texts. The request is changed only once every refusal check has passed: the title and
 * uploader are cut, and an over-long thumbnail is dropped.
 */
#include "services/jobs/request_limits.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>

#include "models/text.h"

namespace vexa {
namespace {

std::string size_detail(std::string_view what, std::size_t size, std::size_t limit) {
    return fmt::format("{}: {} bytes, at most {}", what, size, limit);
}

void shorten(std::optional<std::string>& text, std::size_t limit) {
    // An absent text, or one within the limit, is left as it is.
    if (text && text->size() > limit) *text = std::string(utf8_prefix(*text, limit));
}

}  // namespace

Result<void> limit_request_texts(NewJobRequest& request) {
    if (request.options.sections.size() > kMaxOptionTextBytes)
        return fail(
            with_detail(new_app_error("invalid_sections", "片段范围过长，请精简后再试"),
                        size_detail("sections", request.options.sections.size(), kMaxOptionTextBytes)));
    // Pointers into the request let one loop check both texts and name the first one over the
    // limit, e.g. "subLangs: 1500 bytes, at most 1024".
    const std::pair<std::string_view, const std::string*> option_texts[] = {
        {"subLangs", &request.options.sub_langs},
        {"sponsorblockRemove", &request.options.sponsorblock_remove},
    };
    for (const auto& [name, text] : option_texts)
        if (text->size() > kMaxOptionTextBytes)
            return fail(with_detail(new_app_error("invalid_options", "下载选项过长，请精简后再试"),
                                    size_detail(name, text->size(), kMaxOptionTextBytes)));
    shorten(request.title, kMaxTitleBytes);
    shorten(request.uploader, kMaxUploaderBytes);
    if (request.thumbnail && request.thumbnail->size() > kMaxThumbnailBytes) request.thumbnail.reset();
    return {};
}

}  // namespace vexa
