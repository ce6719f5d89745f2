#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "infrastructure/http/proxy.h"
#include "models/tool_records.h"

namespace vexa {

enum class EngineChannel { stable, nightly };

// Exactly "nightly" is the nightly channel; every other text is stable.
EngineChannel engine_channel_from_setting(std::string_view setting);
std::string_view engine_channel_text(EngineChannel channel);
// "yt-dlp/yt-dlp" or "yt-dlp/yt-dlp-nightly-builds".
std::string_view engine_repository(EngineChannel channel);

// The latest release as the GitHub API describes it.
struct GithubRelease {
    std::string tag_name;
    std::optional<std::string> published_at;
    std::string html_url;
};

// Reads the API's answer: one JSON object with a text `tag_name` and
// `html_url` and an optional text `published_at`; other keys are ignored. A
// repeated key or anything after the object is refused.
tl::expected<GithubRelease, std::string> parse_github_release(std::string_view body);

// A header value of visible ASCII and tabs only.
bool is_visible_header_value(std::string_view value);

// The tag named by the release page's redirect target: the text after the
// last "/tag/". Nothing when the value holds no "/tag/" or ends with it: such
// an answer names no release (it is not "up to date").
std::optional<std::string> tag_from_release_location(std::string_view location);

// Looks up the latest release of `channel` through `proxy` and compares it
// with `current`. Never fails: a failure is the status's `error`. Writes the
// API's failures to standard error before falling back to the release page.
// Blocking: run it on the blocking pool.
EngineUpdateStatus fetch_latest_engine_release(std::optional<std::string> current, const ResolvedProxy& proxy,
                                               EngineChannel channel);

}  // namespace vexa
