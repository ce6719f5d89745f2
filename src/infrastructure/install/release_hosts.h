#pragma once

#include <string>
#include <string_view>

namespace vexa {

// Where the outside tools come from. Built-in https origins; tests point them
// at local fakes through environment variables, read at each use:
//   VEXA_GITHUB_API_BASE     the GitHub REST API origin
//   VEXA_GITHUB_BASE         the GitHub web origin (release pages, release downloads)
//   VEXA_FFMPEG_ARCHIVE_URL  the full address of the ffmpeg build archive
// A value ending in "/" has it dropped. Only https addresses are ever
// fetched, whatever these say (the clients refuse any other scheme).
std::string github_api_base();
std::string github_web_base();

// The Linux x86-64 static ffmpeg build and the sums list published beside it.
std::string ffmpeg_archive_url();
std::string ffmpeg_sums_url();
// The archive's file name: the last path piece of its address.
std::string ffmpeg_archive_name();

std::string deno_archive_url();
std::string deno_sums_url();
inline constexpr std::string_view kDenoArchiveName = "deno-x86_64-unknown-linux-gnu.zip";

// "<web>/<repository>/releases/download/<tag>/<asset>"
std::string release_asset_url(std::string_view repository, std::string_view tag, std::string_view asset);

}  // namespace vexa
