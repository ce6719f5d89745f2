#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/engine/engine_features.h"
#include "infrastructure/tools/tool_status.h"
#include "models/app_error.h"
#include "models/job.h"
#include "models/settings.h"

namespace vexa {

// The markers yt-dlp is asked to write before a JSON value, one per line.
inline constexpr std::string_view kDownloadMarker = "__VEXA_DL__";
inline constexpr std::string_view kPostprocessMarker = "__VEXA_PP__";
inline constexpr std::string_view kTitleMarker = "__VEXA_META__";
inline constexpr std::string_view kFileMarker = "__VEXA_FILE__";
// Printed once an item has passed the download-archive check. yt-dlp prints
// nothing at all for an archived item, so a run that ends well without this
// marker (and without a file) skipped its item.
inline constexpr std::string_view kFilterMarker = "__VEXA_FILTER__";
// Printed at the start of each file's turn (each section is one), before
// anything of it is written and right before yt-dlp waits at the output gate:
// a JSON array of the extractor, the id, the page address, the final name of
// the file it is about to write (relative to the folder yt-dlp runs in) and
// the turn's number, counted from 1 within the run.
inline constexpr std::string_view kVideoMarker = "__VEXA_VIDEO__";
// The output gate of turn n is the FIFO "<gate folder>/gate-<n>".
inline constexpr std::string_view kGateFifoPrefix = "gate-";

// Names of downloaded files. Linux allows 255 bytes per name, and yt-dlp's
// own --trim-filenames counts characters and cuts the whole name (the id and
// a section's range with it, and it is fooled by dots in the title). So only
// the title is limited, in bytes: yt-dlp's "B" conversion cuts at a character
// boundary. It cuts before yt-dlp makes the text safe for a file name, which
// turns each of / \ : * ? " < > | into a 3-byte look-alike, so the limit
// applies to a copy of the title that was made safe first (kNameTitleArgs).
// 150 bytes leave room for the id, a section's range, the extension and the
// suffixes yt-dlp adds while it works (".f<format>", ".part", ".temp").
// The id is limited the same way (a direct link's id is its file name, of
// any length), so a name with a section's range, a number, ".f<format>" and
// the fragment suffixes still fits. Two ids cut to one text are told apart
// by the output gate, which numbers the later file.
inline constexpr std::size_t kTitleNameBytes = 150;  // as written in kNameTitleField
inline constexpr std::string_view kNameTitleField = "%(vexa_title).150B";
inline constexpr std::string_view kNameTitleArgs[] = {"--parse-metadata", "%(title)S:(?P<vexa_title>.+)"};
inline constexpr std::size_t kIdNameBytes = 32;  // as written in kNameIdField
inline constexpr std::string_view kNameIdField = "%(vexa_id).32B";
inline constexpr std::string_view kNameIdArgs[] = {"--parse-metadata", "%(id)S:(?P<vexa_id>.+)"};

// Categories marked when SponsorBlock is on and the user chose none: every
// category the page offers.
inline constexpr std::string_view kSponsorblockMarkAll =
    "sponsor,intro,outro,selfpromo,preview,filler,interaction";

// What one run adds to the arguments besides the job and its settings.
struct EngineRunContext {
    EngineFeatures features;
    // The proxy arguments of this run ("--proxy" with an empty text for a
    // direct connection, a private config file for a manual proxy, nothing
    // for the system proxy).
    std::vector<std::string> proxy_args;
    // The private copy to pass instead of the settings' cookie file.
    std::optional<std::filesystem::path> cookies_copy;
    // The folder of the output gate's FIFOs (plain_gate_folder()). At the
    // start of its n-th file's turn yt-dlp opens "gate-<n>" there to write
    // a line, which waits until the program opens the FIFO too. Without it
    // yt-dlp never waits.
    std::optional<std::filesystem::path> output_gate;
    // The number the file names carry (" (2)" before the extension); 0 for none.
    std::uint32_t name_number = 0;
};

// The proxy arguments for modes that need no file: "--proxy" "" for "none",
// nothing otherwise.
std::vector<std::string> plain_proxy_args(const Settings& settings);

// "archive.txt" beside the tools directory, in the application data folder.
std::optional<std::filesystem::path> download_archive_path(
    const std::optional<std::filesystem::path>& tools_dir);

// Whether the job's preset or options need ffmpeg.
bool job_needs_ffmpeg(const Job& job);

// The output template: the user's (or the default) with every plain
// "%(title)s" and "%(id)s" limited in bytes, with a section's range before
// the extension when the job downloads sections, and then the name's number
// (" (2)") when it has one.
std::string output_name_template(std::string_view user_template, bool with_sections,
                                 std::uint32_t name_number = 0);

// Whether yt-dlp opens a file in `folder` under exactly that name: an
// absolute path of ASCII letters, digits, "/", "_", "-" and "." with no piece
// ending in a dot (yt-dlp rewrites ":" and the like, and expands "$" and "~").
bool plain_gate_folder(const std::filesystem::path& folder);

// The template of the FIFO that yt-dlp opens at the gate of each turn.
std::string output_gate_file(const std::filesystem::path& folder);

// The link as yt-dlp gets it. A link to a media file loses its fragment,
// which never reaches the server: yt-dlp would take "clip.mp4#t=5" for a file
// of unknown type and give the same video a second, other name.
std::string engine_link(std::string_view url);

// The format selector for a preset.
std::string format_selector(std::string_view preset, bool ffmpeg_usable);

// The yt-dlp arguments (without the program) that download `job`, the link
// last after "--". Fails with `ffmpeg_missing` when the job needs ffmpeg and
// none is usable; nothing else is built then.
Result<std::vector<std::string>> build_download_args(const Job& job, const Settings& settings,
                                                     const ToolStatus& ffmpeg, const ToolStatus& js_runtime,
                                                     const std::optional<std::filesystem::path>& archive_path,
                                                     const EngineRunContext& run);

// Appends the arguments that follow from the settings: proxy, cookies, and in
// download mode the rate limit and concurrent fragments, then impersonation.
void append_common_args(std::vector<std::string>& args, const Settings& settings, const EngineRunContext& run,
                        bool download_mode);

}  // namespace vexa
