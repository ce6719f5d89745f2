#include "infrastructure/engine/download_args.h"

#include <fmt/format.h>

#include <algorithm>

#include "infrastructure/engine/preset.h"
#include "infrastructure/engine/sections.h"
#include "models/text.h"

namespace vexa {
namespace {

constexpr std::string_view kDefaultOutputTemplate = "%(title)s [%(id)s].%(ext)s";
constexpr std::string_view kSectionSuffix = " [%(section_start)s-%(section_end)s]";
constexpr std::string_view kExtensionField = ".%(ext)s";
constexpr std::string_view kPlainTitleField = "%(title)s";
constexpr std::string_view kPlainIdField = "%(id)s";

bool is_blank(std::string_view text) { return trim_unicode_space(replace_invalid_utf8(text)).empty(); }

std::string trimmed(std::string_view text) { return trim_unicode_space(replace_invalid_utf8(text)); }

// A field starts at a "%" that is not itself escaped by an odd run of "%"
// before it ("%%(title)s" is literal text).
bool starts_field(std::string_view text, std::size_t at) {
    std::size_t percents = 0;
    while (percents < at && text[at - percents - 1] == '%') ++percents;
    return percents % 2 == 0;
}

std::string with_field_replaced(std::string_view template_text, std::string_view plain,
                                std::string_view limited) {
    std::string out;
    std::size_t done = 0;
    for (auto at = template_text.find(plain); at != std::string_view::npos;
         at = template_text.find(plain, at + plain.size())) {
        if (!starts_field(template_text, at)) continue;
        out.append(template_text.substr(done, at - done)).append(limited);
        done = at + plain.size();
    }
    return out.append(template_text.substr(done));
}

// Puts `suffix` before the extension field that ends the template (or at the
// end without one).
std::string with_suffix_before_extension(std::string template_text, std::string_view suffix) {
    auto at = template_text.rfind(kExtensionField);
    if (at == std::string::npos || at + kExtensionField.size() != template_text.size())
        return template_text + std::string(suffix);
    template_text.insert(at, suffix);
    return template_text;
}

// A path as literal text inside a yt-dlp template, where "%" starts a field.
std::string literal_in_template(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '%') out += '%';
        out += c;
    }
    return out;
}

void add(std::vector<std::string>& args, std::string_view a) { args.emplace_back(a); }
void add(std::vector<std::string>& args, std::string_view a, std::string_view b) {
    args.emplace_back(a);
    args.emplace_back(b);
}

AppError ffmpeg_missing_error() {
    return new_app_error("ffmpeg_missing", "当前下载选项需要 ffmpeg，请先在设置页指定 ffmpeg");
}

}  // namespace

std::vector<std::string> plain_proxy_args(const Settings& settings) {
    if (settings.proxy_mode == "none") return {"--proxy", ""};
    return {};
}

std::optional<std::filesystem::path> download_archive_path(
    const std::optional<std::filesystem::path>& tools_dir) {
    if (!tools_dir || !tools_dir->has_parent_path() || tools_dir->parent_path() == *tools_dir)
        return std::nullopt;
    return tools_dir->parent_path() / "archive.txt";
}

std::string output_name_template(std::string_view user_template, bool with_sections,
                                 std::uint32_t name_number) {
    std::string name = with_field_replaced(is_blank(user_template) ? kDefaultOutputTemplate : user_template,
                                           kPlainTitleField, kNameTitleField);
    name = with_field_replaced(name, kPlainIdField, kNameIdField);
    // Every section becomes a file of its own, so each needs a name of its own.
    if (with_sections) name = with_suffix_before_extension(std::move(name), kSectionSuffix);
    if (name_number > 0)
        name = with_suffix_before_extension(std::move(name), fmt::format(" ({})", name_number));
    return name;
}

bool plain_gate_folder(const std::filesystem::path& folder) {
    const std::string text = folder.string();
    if (!folder.is_absolute() || text.ends_with('/')) return false;
    for (char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '/' || c == '_' || c == '-' || c == '.';
        if (!plain) return false;
    }
    // No piece may end in a dot: "--windows-filenames" would rewrite it.
    return text.find("./") == std::string::npos && !text.ends_with('.');
}

std::string output_gate_file(const std::filesystem::path& folder) {
    return literal_in_template(folder.string()) + "/" + std::string(kGateFifoPrefix) + "%(autonumber)d";
}

bool job_needs_ffmpeg(const Job& job) {
    auto custom = parse_custom_preset(job.preset);
    const auto& o = job.options;
    return (custom && custom->audio) || o.embed_subs || o.embed_thumbnail || o.add_metadata ||
           o.embed_chapters || !is_blank(o.sections);
}

std::string engine_link(std::string_view url) {
    auto fragment = url.find('#');
    if (fragment == std::string_view::npos) return std::string(url);
    std::string_view path = url.substr(0, std::min(fragment, url.find('?')));
    auto dot = path.rfind('.');
    auto slash = path.rfind('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return std::string(url);
    std::string_view extension = path.substr(dot + 1);
    const bool media_like =
        extension.size() >= 2 && extension.size() <= 5 &&
        std::all_of(extension.begin(), extension.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        });
    // Pages keep theirs: a site may route by it.
    if (!media_like || ascii_iequals(extension, "html") || ascii_iequals(extension, "htm") ||
        ascii_iequals(extension, "php") || ascii_iequals(extension, "asp") ||
        ascii_iequals(extension, "aspx"))
        return std::string(url);
    return std::string(url.substr(0, fragment));
}

std::string format_selector(std::string_view preset, bool ffmpeg_usable) {
    if (auto custom = parse_custom_preset(preset))
        return custom->audio ? custom->video + "+" + *custom->audio : custom->video;
    if (preset == "mp4-1080")
        return ffmpeg_usable ? "bv*[height<=1080][ext=mp4]+ba[ext=m4a]/b[height<=1080][ext=mp4]/b"
                             : "b[height<=1080][ext=mp4]/b[height<=1080]/bv*[height<=1080][ext=mp4]/"
                               "bv*[height<=1080]/ba[ext=m4a]/ba/b";
    if (preset == "mp4-720")
        return ffmpeg_usable ? "bv*[height<=720][ext=mp4]+ba[ext=m4a]/b[height<=720][ext=mp4]/b"
                             : "b[height<=720][ext=mp4]/b[height<=720]/bv*[height<=720][ext=mp4]/"
                               "bv*[height<=720]/ba[ext=m4a]/ba/b";
    if (preset == "audio") return "ba[ext=m4a]/ba/b";
    return ffmpeg_usable ? "bv*+ba/b" : "b[ext=mp4]/b/bv*[ext=mp4]/bv*/ba[ext=m4a]/ba";
}

Result<std::vector<std::string>> build_download_args(const Job& job, const Settings& settings,
                                                     const ToolStatus& ffmpeg, const ToolStatus& js_runtime,
                                                     const std::optional<std::filesystem::path>& archive_path,
                                                     const EngineRunContext& run) {
    const bool ffmpeg_usable = ffmpeg.available;
    if (job_needs_ffmpeg(job) && !ffmpeg_usable) return fail(ffmpeg_missing_error());

    const auto& o = job.options;
    // Validated when the job was queued; a stored text that no longer reads
    // as ranges is passed on no further than yt-dlp would take it.
    std::vector<SectionRange> sections;
    if (auto parsed = parse_sections(o.sections)) sections = std::move(*parsed);

    const bool mp4 = job.preset.size() >= 3 && job.preset.starts_with("mp4");
    std::string name_template =
        output_name_template(settings.output_template, !sections.empty(), run.name_number);

    std::vector<std::string> args;
    args.reserve(64);
    add(args, "--no-config");
    add(args, "--encoding", "utf-8");
    add(args, "--newline");
    add(args, "--progress");
    if (run.features.progress_delta) add(args, "--progress-delta", "0.3");
    add(args, "--progress-template", fmt::format("download:{} %(progress)j", kDownloadMarker));
    add(args, "--progress-template", fmt::format("postprocess:{} %(progress)j", kPostprocessMarker));
    add(args, "--print", fmt::format("before_dl:{} %(title)j", kTitleMarker));
    add(args, "--print", fmt::format("after_move:{} %(filepath)j", kFileMarker));
    add(args, "--print", fmt::format("after_filter:{} %(id)j", kFilterMarker));
    if (run.output_gate) {
        // The gate stands at the start of each file's turn, before its
        // subtitles, thumbnail, description and info JSON: yt-dlp prints what it
        // is about to write (and in which streams), then opens the turn's FIFO,
        // which waits for us.
        add(args, "--print",
            fmt::format(
                "video:{} "
                "[%(extractor_key)j,%(id)j,%(webpage_url)j,%(filename)j,%(autonumber)j,%(format_id)j]",
                kVideoMarker));
        add(args, "--print-to-file", "video:%(autonumber)d");
        add(args, output_gate_file(*run.output_gate));
    }
    add(args, "--no-playlist");
    add(args, "--continue");
    add(args, "--windows-filenames");
    add(args, kNameTitleArgs[0], kNameTitleArgs[1]);
    add(args, kNameIdArgs[0], kNameIdArgs[1]);
    add(args, "-f", format_selector(job.preset, ffmpeg_usable));
    // No "-P": "--windows-filenames" would rewrite the folder's own name too
    // ("a:b" into "a#b"). yt-dlp runs inside the job's folder instead
    // (EngineRunContext), and the names it makes are relative to it.
    add(args, "-o", name_template);

    if (mp4 && ffmpeg_usable) add(args, "--merge-output-format", "mp4");
    if (ffmpeg_usable && ffmpeg.path) add(args, "--ffmpeg-location", *ffmpeg.path);
    if (run.features.js_runtimes && js_runtime.available && js_runtime.name != "none")
        add(args, "--js-runtimes", js_runtime.name);
    if (o.write_subs) add(args, "--write-subs");
    if (o.write_auto_subs) add(args, "--write-auto-subs");
    if (!is_blank(o.sub_langs)) add(args, "--sub-langs", trimmed(o.sub_langs));
    if (o.embed_subs) add(args, "--embed-subs");
    if (o.embed_thumbnail) add(args, "--embed-thumbnail");
    if (o.add_metadata) add(args, "--add-metadata");
    if (o.write_info_json) add(args, "--write-info-json");
    if (o.embed_chapters) add(args, "--embed-chapters");
    if (o.sponsorblock) {
        if (!is_blank(o.sponsorblock_remove))
            add(args, "--sponsorblock-remove", trimmed(o.sponsorblock_remove));
        else
            add(args, "--sponsorblock-mark", kSponsorblockMarkAll);
    }
    if (o.archive && archive_path) add(args, "--download-archive", archive_path->string());
    // One "*start-end" per argument: a range without "*" would be read as a
    // chapter title, and blanks after a comma make yt-dlp refuse the list.
    for (const auto& range : sections)
        add(args, "--download-sections", fmt::format("*{}-{}", range.start, range.end));

    append_common_args(args, settings, run, true);
    // The link never reads as an option, whatever it begins with.
    add(args, "--", engine_link(job.url));
    return args;
}

void append_common_args(std::vector<std::string>& args, const Settings& settings, const EngineRunContext& run,
                        bool download_mode) {
    args.insert(args.end(), run.proxy_args.begin(), run.proxy_args.end());
    if (settings.cookies_from_browser) {
        add(args, "--cookies-from-browser", *settings.cookies_from_browser);
    } else if (settings.cookies_file) {
        add(args, "--cookies", run.cookies_copy ? run.cookies_copy->string() : *settings.cookies_file);
    }
    if (download_mode && settings.rate_limit) add(args, "--limit-rate", *settings.rate_limit);
    if (download_mode && settings.concurrent_fragments > 1)
        add(args, "--concurrent-fragments", std::to_string(settings.concurrent_fragments));
    if (run.features.impersonate && settings.impersonate) add(args, "--impersonate", *settings.impersonate);
}

}  // namespace vexa
