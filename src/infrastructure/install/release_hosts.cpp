/*
 * Builds the download and API addresses the installers use, each from a built-in default that an
 * environment variable replaces when it is set and non-empty.
 */
#include "infrastructure/install/release_hosts.h"

#include <fmt/format.h>

#include <cstdlib>

namespace vexa {
namespace {

std::string base_from_env(const char* name, std::string_view built_in) {
    const char* value = std::getenv(name);
    std::string base = value && *value ? value : std::string(built_in);
    while (base.ends_with('/')) base.pop_back();
    return base;
}

constexpr std::string_view kFfmpegBuild =
    "https://github.com/BtbN/FFmpeg-Builds/releases/download/latest/ffmpeg-master-latest-linux64-gpl.tar.xz";

}  // namespace

std::string github_api_base() { return base_from_env("VEXA_GITHUB_API_BASE", "https://api.github.com"); }

std::string github_web_base() { return base_from_env("VEXA_GITHUB_BASE", "https://github.com"); }

std::string ffmpeg_archive_url() {
    const char* value = std::getenv("VEXA_FFMPEG_ARCHIVE_URL");
    return value && *value ? std::string(value) : std::string(kFfmpegBuild);
}

std::string ffmpeg_sums_url() {
    std::string archive = ffmpeg_archive_url();
    // The sums file sits beside the archive: everything up to and including the last slash, then
    // "checksums.sha256". With no slash, rfind's npos plus one wraps to 0 and the result is only
    // "checksums.sha256".
    return archive.substr(0, archive.rfind('/') + 1) + "checksums.sha256";
}

std::string ffmpeg_archive_name() {
    std::string archive = ffmpeg_archive_url();
    return archive.substr(archive.rfind('/') + 1);
}

std::string deno_archive_url() {
    return fmt::format("{}/denoland/deno/releases/latest/download/{}", github_web_base(), kDenoArchiveName);
}

std::string deno_sums_url() { return deno_archive_url() + ".sha256sum"; }

std::string release_asset_url(std::string_view repository, std::string_view tag, std::string_view asset) {
    return fmt::format("{}/{}/releases/download/{}/{}", github_web_base(), repository, tag, asset);
}

}  // namespace vexa
