/*
 * Finds the newest yt-dlp release of a channel and reports whether it is newer than the installed
 * version. fetch_latest_engine_release builds one HTTP client through the resolved proxy, asks the
 * GitHub releases API for the latest release, and on an API failure asks the release web page
 * instead, reading the tag from the redirect it does not follow. Each failure becomes the status's
 * error text rather than an exception or unexpected value, and the status keeps the channel,
 * current version and check time. The update flag is set only when both a current and a latest
 * version are known.
 */
#include "infrastructure/engine/engine_release_check.h"

#include <fmt/format.h>

#include <chrono>

#include "infrastructure/engine/engine_version_rules.h"
#include "infrastructure/http/http_status_text.h"
#include "infrastructure/install/release_hosts.h"
#include "infrastructure/install/tool_download.h"
#include "infrastructure/log/log.h"
#include "models/json_reader.h"

namespace vexa {
namespace {

// Used as both the connect and the total timeout, so each of the at most two requests is bounded
// by eight seconds.
constexpr auto kCheckTimeout = std::chrono::seconds(8);
// 1 << 20 = 1,048,576 bytes: the body cap for both the API answer and the fallback page.
constexpr std::size_t kMaxReleaseJsonBytes = 1 << 20;

// Wall-clock milliseconds since the Unix epoch; a clock set before the epoch gives 0 rather than a
// negative stamp.
std::int64_t now_unix_ms() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : ms;
}

// Keeps the partly filled status (channel, current, checked_at) and only adds the error, so a
// failed check still reports what it knew.
EngineUpdateStatus failed(EngineUpdateStatus status, std::string error) {
    status.error = std::move(error);
    return status;
}

// A release link reaches the page only when it is https: the page opens it.
std::optional<std::string> https_only(std::string url) {
    if (url.starts_with("https://")) return url;
    return std::nullopt;
}

// An invalid proxy returns its error text before any client exists, so no request is made.
tl::expected<HttpClient, std::string> check_client(const ResolvedProxy& proxy) {
    HttpClientConfig config;
    config.connect_timeout = kCheckTimeout;
    config.total_timeout = kCheckTimeout;
    config.user_agent = "vexa-gui";
    auto applied = apply_proxy_to_client(proxy, std::move(config));
    if (!applied) return tl::unexpected(applied.error());
    return HttpClient(std::move(*applied));
}

tl::expected<GithubRelease, std::string> release_from_api(const HttpClient& client,
                                                          std::string_view repository) {
    // For repository "yt-dlp/yt-dlp" this asks for <api base>/repos/yt-dlp/yt-dlp/releases/latest.
    HttpRequest request(fmt::format("{}/repos/{}/releases/latest", github_api_base(), repository));
    request.headers = {{"Accept", "application/vnd.github+json"}};
    request.redirects = RedirectRule::https_only;
    auto response = client.get(request, kMaxReleaseJsonBytes);
    if (!response)
        return tl::unexpected(fmt::format("engine update: api request failed: {}", response.error().message));
    // Any status outside 200–299, such as 404, counts as an API failure and leads to the fallback.
    if (response->status < 200 || response->status > 299)
        return tl::unexpected(
            fmt::format("engine update: api status {}", http_status_text(response->status)));
    auto release = parse_github_release(response->body);
    if (!release)
        return tl::unexpected(fmt::format("engine update: parse api response failed: {}", release.error()));
    return release;
}

}  // namespace

EngineChannel engine_channel_from_setting(std::string_view setting) {
    return setting == "nightly" ? EngineChannel::nightly : EngineChannel::stable;
}

std::string_view engine_channel_text(EngineChannel channel) {
    return channel == EngineChannel::nightly ? "nightly" : "stable";
}

std::string_view engine_repository(EngineChannel channel) {
    return channel == EngineChannel::nightly ? "yt-dlp/yt-dlp-nightly-builds" : "yt-dlp/yt-dlp";
}

// tag_name and html_url are required (second argument true); published_at may be absent and stays
// empty.
tl::expected<GithubRelease, std::string> parse_github_release(std::string_view body) {
    auto json = parse_json(body);
    if (!json) return tl::unexpected(json.error());
    GithubRelease release;
    return read_record<GithubRelease>(
        *json, "struct GitHubRelease",
        {
            field("tag_name", true, &GithubRelease::tag_name, read_string),
            field("published_at", false, &GithubRelease::published_at, read_optional_string),
            field("html_url", true, &GithubRelease::html_url, read_string),
        },
        std::move(release));
}

bool is_visible_header_value(std::string_view value) {
    for (char c : value) {
        unsigned char byte = static_cast<unsigned char>(c);
        // Tab (0x09) is the only control byte allowed; other bytes below 0x20, 0x7f and every
        // non-ASCII byte fail, so "v1\r" is refused on 0x0d.
        if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) return false;
    }
    return true;
}

std::optional<std::string> tag_from_release_location(std::string_view location) {
    // rfind takes the last marker: ".../releases/tag/1.2.3" gives "1.2.3"; the 5 skipped is the
    // length of "/tag/".
    auto marker = location.rfind("/tag/");
    if (marker == std::string_view::npos) return std::nullopt;
    auto tag = location.substr(marker + 5);
    if (tag.empty()) return std::nullopt;
    return std::string(tag);
}

EngineUpdateStatus fetch_latest_engine_release(std::optional<std::string> current, const ResolvedProxy& proxy,
                                               EngineChannel channel) {
    // Channel, current and check time are filled before any request so every failure below still
    // reports them.
    EngineUpdateStatus status;
    status.channel = std::string(engine_channel_text(channel));
    status.current = std::move(current);
    status.checked_at = now_unix_ms();

    auto client = check_client(proxy);
    if (!client) return failed(std::move(status), client.error());
    std::string_view repository = engine_repository(channel);

    // An API failure is only logged here; the check goes on with the web page.
    if (auto release = release_from_api(*client, repository)) {
        status.latest = release->tag_name;
        status.published_at = release->published_at;
        status.release_url = https_only(release->html_url);
    } else {
        log_line("engine", release.error());

        // The web page for the latest release answers with a redirect to the tagged page;
        // redirects are not followed so its Location header can be read.
        HttpRequest request(fmt::format("{}/{}/releases/latest", github_web_base(), repository));
        request.redirects = RedirectRule::none;
        // The status code is not checked: only a usable Location header decides success.
        auto response = client->get(request, kMaxReleaseJsonBytes);
        if (!response)
            return failed(std::move(status), fmt::format("engine update: fallback request failed: {}",
                                                         response.error().message));
        auto location = response->header("Location");
        // A missing Location, or one holding control or non-ASCII bytes, ends the check.
        if (!location || !is_visible_header_value(*location))
            return failed(std::move(status), "engine update: fallback missing location header");
        auto tag = tag_from_release_location(*location);
        if (!tag) return failed(std::move(status), "engine update: fallback location names no release tag");
        status.latest = std::move(*tag);
        // The fallback learns no publication time, so published_at stays empty.
        status.release_url = https_only(*location);
    }

    // No current version means no update flag; latest "v2.10" against current "2.9" compares 10 >
    // 9 in the second piece and is newer.
    status.update_available = status.current && is_newer_engine_version(*status.latest, *status.current);
    return status;
}

}  // namespace vexa
