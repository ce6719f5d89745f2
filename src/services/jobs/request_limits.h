#pragma once

#include <cstddef>

#include "models/app_error.h"
#include "models/new_job_request.h"

namespace vexa {

// What is kept of a request's page texts, in bytes (the link's own limit is
// normalize_link's). An option text over its limit is refused: cutting it
// would download something else. A display text over its limit is shortened;
// a thumbnail address over its limit is dropped (a cut address names no image).
inline constexpr std::size_t kMaxOptionTextBytes = 1024;
inline constexpr std::size_t kMaxTitleBytes = 1024;
inline constexpr std::size_t kMaxUploaderBytes = 256;
inline constexpr std::size_t kMaxThumbnailBytes = 16 * 1024;

// Applies the limits to a request from the page before anything is stored:
// refuses an over-long option text (`invalid_options` "下载选项过长，请精简后再试",
// detail naming the option; over-long sections keep their own error,
// `invalid_sections` "片段范围过长，请精简后再试"), shortens the title
// and the uploader at a character's boundary and drops an over-long
// thumbnail address.
Result<void> limit_request_texts(NewJobRequest& request);

}  // namespace vexa
