/*
 * Pins the argument list that build_download_args hands to yt-dlp for each preset, option set,
 * setting and engine, along with the helpers it uses: output name templates, link fragment
 * stripping, the gate folder check, the common cookie, proxy, rate and impersonation flags, the
 * archive path and the section parser. The helper fixed rebuilds the prefix every download shares.
 * The goldens append to it in a set order: ffmpeg and merge flags, per-job options, the common
 * flags, then "--" and the link. EngineFeatures decide which flags an engine gets, and
 * EngineRunContext carries per-run inputs such as proxy arguments, the cookie copy, the gate
 * folder and the name number.
 */
#include <gtest/gtest.h>

#include "infrastructure/engine/download_args.h"

// The tables name only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "infrastructure/engine/sections.h"

namespace vexa {
namespace {

using Args = std::vector<std::string>;

// The older engine string yields features with neither the progress delta nor impersonation, and
// with it deno adds no --js-runtimes. The newer one gets all three.
const EngineFeatures kOldEngine = engine_features("2023.03.04");
const EngineFeatures kNewEngine = engine_features("2025.11.12");

// The link starts with "-x ", so it would read as an option if misplaced. Every expected list puts
// it, unchanged, after "--".
Job job_with(std::string preset, DownloadOptions options = {}) {
    Job job;
    job.id = "j";
    job.url = "-x https://example.org/v";
    job.preset = std::move(preset);
    job.output_dir = "/home/u/Downloads";
    job.options = std::move(options);
    return job;
}

// Availability follows whether a path is given, so ffmpeg_at(std::nullopt) is the same status as
// kNoFfmpeg.
ToolStatus ffmpeg_at(std::optional<std::string> path) {
    ToolStatus status{.name = "ffmpeg", .available = path.has_value(), .path = path};
    return status;
}

const ToolStatus kNoFfmpeg = ffmpeg_at(std::nullopt);
const ToolStatus kNoRuntime{.name = "none", .available = false};
const ToolStatus kDeno{.name = "deno", .available = true, .path = "/usr/bin/deno"};

// The default template is what output_name_template gives for an empty user template with no
// sections and name number 0.
Args fixed(const EngineFeatures& features, const std::string& selector,
           const std::string& tmpl = "%(vexa_title).150B [%(vexa_id).32B].%(ext)s") {
    Args args = {"--no-config", "--encoding", "utf-8", "--newline", "--progress"};
    // Only engines reporting progress_delta get this throttle, so the old and new prefixes differ
    // by just these two entries.
    if (features.progress_delta) args.insert(args.end(), {"--progress-delta", "0.3"});
    args.insert(args.end(), {"--progress-template",
                             "download:__VEXA_DL__ %(progress)j",
                             "--progress-template",
                             "postprocess:__VEXA_PP__ %(progress)j",
                             "--print",
                             "before_dl:__VEXA_META__ %(title)j",
                             "--print",
                             "after_move:__VEXA_FILE__ %(filepath)j",
                             "--print",
                             "after_filter:__VEXA_FILTER__ %(id)j",
                             "--no-playlist",
                             "--continue",
                             "--windows-filenames",
                             "--parse-metadata",
                             "%(title)S:(?P<vexa_title>.+)",
                             "--parse-metadata",
                             "%(id)S:(?P<vexa_id>.+)",
                             "-f",
                             selector,
                             "-o",
                             tmpl});
    return args;
}

Args concat(Args a, const Args& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Reports a failed build with its error code and returns an empty list, which no golden equals.
Args build(const Job& job, const Settings& settings, const ToolStatus& ffmpeg, const ToolStatus& runtime,
           const EngineRunContext& context, std::optional<std::filesystem::path> archive = std::nullopt) {
    auto args = build_download_args(job, settings, ffmpeg, runtime, archive, context);
    EXPECT_TRUE(args) << (args ? "" : args.error().code);
    return args ? *args : Args{};
}

TEST(DownloadArgs, PresetsFfmpegAndRuntimeGolden) {
    Settings settings;
    EngineRunContext old_engine{.features = kOldEngine};
    EngineRunContext new_engine{.features = kNewEngine};
    const Args link = {"--", "-x https://example.org/v"};

    // With ffmpeg, best merges the best video and audio. Deno adds nothing here because the engine
    // is the old one.
    EXPECT_EQ(build(job_with("best"), settings, ffmpeg_at("/usr/bin/ffmpeg"), kDeno, old_engine),
              concat(concat(fixed(kOldEngine, "bv*+ba/b"), {"--ffmpeg-location", "/usr/bin/ffmpeg"}), link));
    // Without ffmpeg the selector falls back to single files: a complete mp4, any complete file,
    // then video-only or audio-only streams. No --ffmpeg-location is passed.
    EXPECT_EQ(build(job_with("best"), settings, kNoFfmpeg, kNoRuntime, old_engine),
              concat(fixed(kOldEngine, "b[ext=mp4]/b/bv*[ext=mp4]/bv*/ba[ext=m4a]/ba"), link));
    // Merging to mp4 also adds --merge-output-format. The new engine with deno available then adds
    // --js-runtimes after the ffmpeg flags.
    EXPECT_EQ(
        build(job_with("mp4-1080"), settings, ffmpeg_at("/f"), kDeno, new_engine),
        concat(concat(fixed(kNewEngine, "bv*[height<=1080][ext=mp4]+ba[ext=m4a]/b[height<=1080][ext=mp4]/b"),
                      {"--merge-output-format", "mp4", "--ffmpeg-location", "/f", "--js-runtimes", "deno"}),
               link));
    // The height cap runs through every fallback, ending with audio and then any file.
    EXPECT_EQ(build(job_with("mp4-720"), settings, kNoFfmpeg, kDeno, new_engine),
              concat(concat(fixed(kNewEngine,
                                  "b[height<=720][ext=mp4]/b[height<=720]/bv*[height<=720][ext=mp4]/"
                                  "bv*[height<=720]/ba[ext=m4a]/ba/b"),
                            {"--js-runtimes", "deno"}),
                     link));
    // A differently cased name is not taken as mp4-720. It gets the same selector as best without
    // ffmpeg.
    EXPECT_EQ(build(job_with("MP4-720"), settings, ffmpeg_at(std::nullopt), kNoRuntime, old_engine),
              concat(fixed(kOldEngine, "b[ext=mp4]/b/bv*[ext=mp4]/bv*/ba[ext=m4a]/ba"), link));
    // A runtime reported as available but named "none" adds no --js-runtimes.
    EXPECT_EQ(build(job_with("audio"), settings, kNoFfmpeg, ToolStatus{.name = "none", .available = true},
                    new_engine),
              concat(fixed(kNewEngine, "ba[ext=m4a]/ba/b"), link));
    // Text after "custom:" becomes the format selector as written. The "+" merge is allowed here
    // because ffmpeg is present, and its location is passed.
    EXPECT_EQ(
        build(job_with("custom:video=60000+audio_eng=128"), settings, ffmpeg_at("/f"), kNoRuntime,
              old_engine),
        concat(concat(fixed(kOldEngine, "video=60000+audio_eng=128"), {"--ffmpeg-location", "/f"}), link));
    EXPECT_EQ(build(job_with("custom:137"), settings, kNoFfmpeg, kNoRuntime, old_engine),
              concat(fixed(kOldEngine, "137"), link));
}

TEST(DownloadArgs, FfmpegRequirementComesFirst) {
    Settings settings;
    EngineRunContext context{.features = kOldEngine};
    // Returns true when the build fails for want of ffmpeg, after checking that failure's code and
    // message, and false when the build succeeds. Any other failure breaks the check inside.
    auto needs = [&](Job job) {
        auto args = build_download_args(job, settings, kNoFfmpeg, kNoRuntime, std::nullopt, context);
        if (args) return false;
        EXPECT_EQ(args.error().code, "ffmpeg_missing");
        EXPECT_EQ(args.error().message, "当前下载选项需要 ffmpeg，请先在设置页指定 ffmpeg");
        return true;
    };
    // A merging custom selector needs ffmpeg, a single format does not, and "bad[id]+2" builds
    // without it.
    EXPECT_TRUE(needs(job_with("custom:1+2")));
    EXPECT_FALSE(needs(job_with("custom:1")));
    EXPECT_FALSE(needs(job_with("custom:bad[id]+2")));
    // Embedding chapters and cutting sections need ffmpeg, but sections made only of blanks count
    // as none.
    EXPECT_TRUE(needs(job_with("best", {.embed_chapters = true})));
    EXPECT_TRUE(needs(job_with("best", {.sections = "*1-2"})));
    EXPECT_FALSE(needs(job_with("best", {.sections = "  \t"})));
    // Subtitles, info JSON, SponsorBlock and the archive all build without ffmpeg.
    EXPECT_FALSE(needs(job_with(
        "mp4-1080", {.write_subs = true, .write_info_json = true, .sponsorblock = true, .archive = true})));
}

TEST(DownloadArgs, OptionsSectionsAndSettingsGolden) {
    Settings settings;
    settings.output_template = "  %(id)s.%(ext)s ";
    settings.proxy_mode = "none";
    settings.cookies_file = "/home/u/cookies.txt";
    settings.rate_limit = "2M";
    settings.concurrent_fragments = 3;
    settings.impersonate = "chrome";
    DownloadOptions options{.write_subs = true,
                            .write_auto_subs = true,
                            .sub_langs = " en, zh-Hans ",
                            .embed_subs = true,
                            .embed_thumbnail = true,
                            .add_metadata = true,
                            .write_info_json = true,
                            .embed_chapters = true,
                            .sponsorblock = true,
                            .sponsorblock_remove = " sponsor , intro ",
                            .archive = true,
                            .sections = " *0:01-0:03 , 10-00:00:12 "};
    // Proxy mode "none" yields --proxy with an empty value. Cookies come from the context's copy,
    // not from settings.cookies_file.
    EngineRunContext context{.features = kNewEngine,
                             .proxy_args = plain_proxy_args(settings),
                             .cookies_copy = std::filesystem::path("/tmp/vexa-cookies-1/cookies.txt")};
    // The user template is not blank, so its outer spaces stay. It does not end in ".%(ext)s", so
    // the section suffix goes after the trailing space, leaving two spaces.
    Args expected =
        fixed(kNewEngine, "bv*+ba/b", "  %(vexa_id).32B.%(ext)s  [%(section_start)s-%(section_end)s]");
    // The sub languages and the removal list lose only their outer blanks, and with a removal list
    // there is no --sponsorblock-mark. Each range becomes its own --download-sections entry in
    // whole seconds with a star, so " *0:01-0:03 " gives "*1-3".
    expected = concat(expected, {"--ffmpeg-location",
                                 "/f",
                                 "--write-subs",
                                 "--write-auto-subs",
                                 "--sub-langs",
                                 "en, zh-Hans",
                                 "--embed-subs",
                                 "--embed-thumbnail",
                                 "--add-metadata",
                                 "--write-info-json",
                                 "--embed-chapters",
                                 "--sponsorblock-remove",
                                 "sponsor , intro",
                                 "--download-archive",
                                 "/data/app.vexa.gui/archive.txt",
                                 "--download-sections",
                                 "*1-3",
                                 "--download-sections",
                                 "*10-12",
                                 "--proxy",
                                 "",
                                 "--cookies",
                                 "/tmp/vexa-cookies-1/cookies.txt",
                                 "--limit-rate",
                                 "2M",
                                 "--concurrent-fragments",
                                 "3",
                                 "--impersonate",
                                 "chrome",
                                 "--",
                                 "-x https://example.org/v"});
    // The archive sits beside the bin folder: "/data/app.vexa.gui/bin" gives
    // "/data/app.vexa.gui/archive.txt".
    EXPECT_EQ(build(job_with("best", options), settings, ffmpeg_at("/f"), kNoRuntime, context,
                    download_archive_path(std::filesystem::path("/data/app.vexa.gui/bin"))),
              expected);
}

// Only the title is limited; the id, a section's range and the extension stay
// whole, wherever the user put them.
TEST(DownloadArgs, OutputNamesLimitTitleAndIdAndKeepSectionsAndNumbersApart) {
    struct Case {
        const char* user_template;
        bool sections;
        std::uint32_t number;
        const char* expected;
    };
    // Plain %(title)s and %(id)s become the limited vexa fields, while escaped "%%" text is left
    // alone. The section range, then " (n)", go just before a final ".%(ext)s", or at the end when
    // the template has none. Number 0 adds nothing, and a template of only blanks, a full-width
    // space included, counts as empty.
    const Case cases[] = {
        {"", false, 0, "%(vexa_title).150B [%(vexa_id).32B].%(ext)s"},
        {" \t　", true, 0, "%(vexa_title).150B [%(vexa_id).32B] [%(section_start)s-%(section_end)s].%(ext)s"},
        {"", false, 2, "%(vexa_title).150B [%(vexa_id).32B] (2).%(ext)s"},
        {"", true, 12,
         "%(vexa_title).150B [%(vexa_id).32B] [%(section_start)s-%(section_end)s] (12).%(ext)s"},
        {"%(uploader)s/%(title)s - %(title)s.%(ext)s", false, 0,
         "%(uploader)s/%(vexa_title).150B - %(vexa_title).150B.%(ext)s"},
        {"%(title)s", true, 3, "%(vexa_title).150B [%(section_start)s-%(section_end)s] (3)"},
        // A title or id the user already shaped is left as written.
        {"%(title).40s %(title)S %(title)+s [%(id).8s].%(ext)s", false, 0,
         "%(title).40s %(title)S %(title)+s [%(id).8s].%(ext)s"},
        {"%(title)s.%(ext)s.bak", true, 0,
         "%(vexa_title).150B.%(ext)s.bak [%(section_start)s-%(section_end)s]"},
        {"%%(title)s-%(id)s.%(ext)s", false, 0, "%%(title)s-%(vexa_id).32B.%(ext)s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(output_name_template(c.user_template, c.sections, c.number), c.expected) << c.user_template;
}

// yt-dlp opens the gate's FIFO at the start of each file's turn, before any
// sidecar, under a name it takes as it is.
TEST(DownloadArgs, TheOutputGateStandsAtTheStartOfEachFilesTurn) {
    Job job = job_with("best");
    // Name number 2 should surface as " (2)" in the output name.
    EngineRunContext run{
        .features = kOldEngine, .output_gate = std::filesystem::path("/tmp/vexa-run-1"), .name_number = 2};
    auto args = build_download_args(job, Settings{}, kNoFfmpeg, kNoRuntime, std::nullopt, run);
    ASSERT_TRUE(args);
    // The gate is a per-file --print-to-file named by autonumber, placed right after the video
    // marker print.
    auto at = std::find(args->begin(), args->end(), "--print-to-file");
    ASSERT_NE(at, args->end());
    EXPECT_EQ(*(at + 1), "video:%(autonumber)d");
    EXPECT_EQ(*(at + 2), "/tmp/vexa-run-1/gate-%(autonumber)d");
    EXPECT_EQ(*(at - 1),
              "video:__VEXA_VIDEO__ "
              "[%(extractor_key)j,%(id)j,%(webpage_url)j,%(filename)j,%(autonumber)j,%(format_id)j]");
    EXPECT_EQ(std::find(args->begin(), args->end(), "--exec"), args->end());
    EXPECT_NE(std::find(args->begin(), args->end(), "%(vexa_title).150B [%(vexa_id).32B] (2).%(ext)s"),
              args->end());
    // yt-dlp runs inside the folder: no "-P", which "--windows-filenames" would rewrite.
    EXPECT_EQ(std::find(args->begin(), args->end(), "-P"), args->end());

    struct Case {
        const char* folder;
        bool plain;
    };
    // The accepted folders are absolute and use only ASCII letters, digits, "-", "_", "." and "/".
    // Each rejected one is relative or holds a colon, a blank, "$", "~", "%", "?", a non-ASCII
    // character or a name ending in a dot.
    const Case cases[] = {
        {"/tmp/vexa-run-12-345-AbC123", true},
        {"/var/tmp/x_y.z", true},
        {"tmp/vexa-run", false},
        {"/tmp/a:b/vexa-run", false},
        {"/tmp/a b/x", false},
        {"/tmp/$HOME/x", false},
        {"/tmp/~x/y", false},
        {"/tmp/x./y", false},
        {"/tmp/x.", false},
        {"/tmp/100%/x", false},
        {"/tmp/a?b", false},
        {"/tmp/\u4e2d/x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(plain_gate_folder(c.folder), c.plain) << c.folder;
}

TEST(DownloadArgs, ALinkToAMediaFileLosesItsFragmentAndNothingElseDoes) {
    struct Case {
        const char* url;
        const char* expected;
    };
    // The fragment is dropped only when the path ends in a media extension such as .mp4, in any
    // case, or .m3u8, even after a query. Pages, watch links and hash routes keep theirs.
    const Case cases[] = {
        {"http://h/clip.mp4#x", "http://h/clip.mp4"},
        {"http://h/clip.MP4?t=30#t=5", "http://h/clip.MP4?t=30"},
        {"http://h/a/index.m3u8#frag", "http://h/a/index.m3u8"},
        {"http://h/clip.mp4", "http://h/clip.mp4"},
        {"http://h/page.html#x", "http://h/page.html#x"},
        {"https://site/watch?v=abc#t=30", "https://site/watch?v=abc#t=30"},
        {"https://site/#!/video/5", "https://site/#!/video/5"},
        {"https://site.example/video/5#x", "https://site.example/video/5#x"},
        {"-x clip.mp4#y", "-x clip.mp4"},
    };
    for (const auto& c : cases) EXPECT_EQ(engine_link(c.url), c.expected) << c.url;
}

TEST(DownloadArgs, CommonArgsByModeAndEngine) {
    struct Case {
        const char* name;
        Settings settings;
        EngineFeatures features;
        bool download_mode;
        Args expected;
    };
    Settings browser;
    browser.cookies_from_browser = "firefox";
    browser.cookies_file = "/c.txt";
    browser.rate_limit = "1M";
    browser.concurrent_fragments = 1;
    browser.impersonate = "safari";
    Settings manual;
    manual.proxy_mode = "manual";
    manual.proxy = "http://p:1";
    manual.concurrent_fragments = 4;
    // The browser settings also name a cookies file, yet only --cookies-from-browser appears.
    // concurrent_fragments of 1 adds no flag while 4 does, and the manual proxy address appears
    // nowhere.
    const Case cases[] = {
        {"browser cookies win, download",
         browser,
         kNewEngine,
         true,
         {"--cookies-from-browser", "firefox", "--limit-rate", "1M", "--impersonate", "safari"}},
        {"probe mode drops rate and fragments",
         browser,
         kNewEngine,
         false,
         {"--cookies-from-browser", "firefox", "--impersonate", "safari"}},
        {"old engine cannot impersonate",
         browser,
         kOldEngine,
         true,
         {"--cookies-from-browser", "firefox", "--limit-rate", "1M"}},
        {"system proxy adds nothing", Settings{}, kNewEngine, true, {}},
        {"manual proxy text never reaches argv", manual, kNewEngine, true, {"--concurrent-fragments", "4"}},
    };
    for (const auto& c : cases) {
        Args args;
        EngineRunContext context{.features = c.features, .proxy_args = plain_proxy_args(c.settings)};
        append_common_args(args, c.settings, context, c.download_mode);
        EXPECT_EQ(args, c.expected) << c.name;
    }
}

TEST(DownloadArgs, ArchivePathAndSponsorblockMark) {
    // No base folder, or the bare relative "bin", gives no archive path.
    EXPECT_EQ(download_archive_path(std::nullopt), std::nullopt);
    EXPECT_EQ(download_archive_path(std::filesystem::path("bin")), std::nullopt);
    Settings settings;
    EngineRunContext context{.features = kOldEngine};
    // With archive on but no path, no --download-archive is passed. SponsorBlock with no removal
    // list marks a fixed set of categories instead.
    auto args = build(job_with("best", {.sponsorblock = true, .archive = true}), settings, kNoFfmpeg,
                      kNoRuntime, context, std::nullopt);
    auto mark = std::find(args.begin(), args.end(), "--sponsorblock-mark");
    ASSERT_NE(mark, args.end());
    EXPECT_EQ(*(mark + 1), "sponsor,intro,outro,selfpromo,preview,filler,interaction");
    EXPECT_EQ(std::find(args.begin(), args.end(), "--download-archive"), args.end());
}

// Times are plain seconds, M:SS or H:MM:SS with outer blanks trimmed. The first field may pass 59,
// so "100:00" is 6000 seconds. Seconds of 60, four fields, signs, fractions, inner blanks and
// letters are rejected.
TEST(Sections, ParseTimesAndRanges) {
    EXPECT_EQ(parse_section_time("90"), 90.0);
    EXPECT_EQ(parse_section_time("1:30"), 90.0);
    EXPECT_EQ(parse_section_time(" 00:01:30 "), 90.0);
    EXPECT_EQ(parse_section_time("100:00"), 6000.0);
    for (const char* bad : {"", "1:60", "1:2:3:4", "-1", "1.5", "1: 2", "a"})
        EXPECT_EQ(parse_section_time(bad), std::nullopt) << bad;

    // Ranges are comma-separated, the star is optional, blanks may surround the dash, and "1:00"
    // becomes 60.
    auto ranges = parse_sections(" *1-2, 3 - 1:00 ");
    ASSERT_TRUE(ranges);
    EXPECT_EQ(*ranges, (std::vector<SectionRange>{{1, 2}, {3, 60}}));
    struct Bad {
        const char* text;
        const char* message;
    };
    // Every failure has the code invalid_sections. The message separates a malformed or empty item
    // from a bad time, and both from a start that is not before its end.
    const Bad bad[] = {
        {"1-2,", "片段格式应为 *开始-结束，例如 *00:01:00-00:02:00"},
        {"*abc", "片段格式应为 *开始-结束，例如 *00:01:00-00:02:00"},
        {"1-x", "时间格式不正确，请使用秒数或 HH:MM:SS，例如 90 或 00:01:30"},
        {"5-5", "片段的开始时间必须早于结束时间"},
    };
    for (const auto& b : bad) {
        auto parsed = parse_sections(b.text);
        ASSERT_FALSE(parsed) << b.text;
        EXPECT_EQ(parsed.error().code, "invalid_sections");
        EXPECT_EQ(parsed.error().message, b.message);
    }
    // A 300-character string of digits is rejected as well.
    EXPECT_FALSE(parse_sections(std::string(300, '1')));
}

}  // namespace
}  // namespace vexa
