/*
 * Exercises the engine output pipeline. CappedLineSplitter cuts a byte stream into capped raw
 * lines, normalize_output_line turns each into text, and parse_output_line sorts that text by its
 * leading marker into progress, file, filter, video or ordinary lines. read_progress and
 * read_progress_text map a progress object to JobProgress and must agree, and StderrCollector
 * keeps a bounded error text after taking out glued markers. Two helpers shorten the first steps
 * so each case reads as input and expected result.
 */
#include <gtest/gtest.h>

#include "infrastructure/engine/output_line.h"

// The progress tables name only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "models/json_reader.h"

namespace vexa {
namespace {

// A refused line becomes "<invalid>" so cases compare plain strings; cut marks a line the splitter
// already shortened.
std::string normalized(std::string bytes, bool cut = false) {
    auto text = normalize_output_line(RawLine{std::move(bytes), cut});
    return text ? *text : "<invalid>";
}

// The parse result is dereferenced unchecked, so callers pass only JSON that parse_json accepts.
JobProgress progress_of(const std::string& json) { return read_progress(*parse_json(json)); }

TEST(OutputLine, NormalisesLineEndsBomAndLength) {
    // Any number of trailing carriage returns is stripped.
    EXPECT_EQ(normalized("abc\r\r"), "abc");
    // A leading UTF-8 byte-order mark is removed, so a marker behind it still starts the line.
    EXPECT_EQ(normalized("\xEF\xBB\xBF__VEXA_META__ \"t\""), "__VEXA_META__ \"t\"");
    // One byte that is not valid UTF-8 refuses the whole line.
    EXPECT_EQ(normalized("bad \xFF byte"), "<invalid>");

    // 65,535 ASCII bytes and a 3-byte character: the cut may not split it.
    std::string long_line(65535, 'a');
    long_line += "中";
    long_line += std::string(4000, 'b');
    // With a 65,536-byte limit, the three-byte character would end at byte 65,538, so the cut
    // backs off to 65,535 and the truncation notice is appended.
    EXPECT_EQ(normalized(long_line), std::string(65535, 'a') + "…（输出过长，已截断）");
    // A line of exactly the limit is kept whole, with no notice.
    std::string exact(65536, 'x');
    EXPECT_EQ(normalized(exact), exact);
    // A line the reader already cut short ends mid-character: still text.
    EXPECT_EQ(normalized(std::string(65535, 'a') + "\xE4\xB8", true),
              std::string(65535, 'a') + "…（输出过长，已截断）");
}

TEST(OutputLine, RecognisesMarkers) {
    // 50 of 200 bytes reads as 25 percent, and the DL marker sets the downloading phase.
    auto dl = parse_output_line(
        R"(__VEXA_DL__ {"downloaded_bytes": 50, "total_bytes": 200, "status": "downloading"})");
    ASSERT_TRUE(std::holds_alternative<ProgressLine>(dl.kind));
    EXPECT_EQ(std::get<ProgressLine>(dl.kind).phase, ProgressPhase::downloading);
    EXPECT_EQ(std::get<ProgressLine>(dl.kind).progress.percent, 25.0);

    auto pp = parse_output_line(R"(__VEXA_PP__ {"status": "started", "postprocessor": "Merger"})");
    ASSERT_TRUE(std::holds_alternative<ProgressLine>(pp.kind));
    EXPECT_EQ(std::get<ProgressLine>(pp.kind).phase, ProgressPhase::postprocessing);

    auto file = parse_output_line(R"(__VEXA_FILE__ "C:\\v\\a \u4e2d.mp4")");
    ASSERT_TRUE(std::holds_alternative<FileLine>(file.kind));
    EXPECT_EQ(std::get<FileLine>(file.kind).path, "C:\\v\\a 中.mp4");

    EXPECT_TRUE(std::holds_alternative<FilterLine>(parse_output_line(R"(__VEXA_FILTER__ "abc")").kind));

    // The VIDEO payload is a six-element array: extractor, id, page, path, turn and format id.
    auto video = parse_output_line(
        R"(__VEXA_VIDEO__ ["Generic","clip","http://h/clip.mp4?t=1","clip [clip].mp4",3,"v360+a64"])");
    ASSERT_TRUE(std::holds_alternative<VideoLine>(video.kind));
    EXPECT_EQ(std::get<VideoLine>(video.kind).extractor, "Generic");
    EXPECT_EQ(std::get<VideoLine>(video.kind).id, "clip");
    EXPECT_EQ(std::get<VideoLine>(video.kind).page, "http://h/clip.mp4?t=1");
    EXPECT_EQ(std::get<VideoLine>(video.kind).path, "clip [clip].mp4");
    EXPECT_EQ(std::get<VideoLine>(video.kind).turn, 3u);
    EXPECT_EQ(std::get<VideoLine>(video.kind).format_id, "v360+a64");
    // A null page or format id reads as empty, and 1 is an accepted turn.
    auto no_page = parse_output_line(R"(__VEXA_VIDEO__ ["X","a",null,"/out/a.mp4",1,null])");
    ASSERT_TRUE(std::holds_alternative<VideoLine>(no_page.kind));
    EXPECT_EQ(std::get<VideoLine>(no_page.kind).page, "");
    EXPECT_EQ(std::get<VideoLine>(no_page.kind).turn, 1u);
    EXPECT_EQ(std::get<VideoLine>(no_page.kind).format_id, "");

    // yt-dlp waits at the gate after every video marker: one that does not
    // read is still a video line, with no turn, and is never answered "go".
    const char* unreadable[] = {
        R"(__VEXA_VIDEO__ ["Generic","clip","p","a.mp4"])",
        R"(__VEXA_VIDEO__ ["Generic","clip","p","a.mp4",1])",
        R"(__VEXA_VIDEO__ ["Generic","clip","p","",1,"18"])",
        R"(__VEXA_VIDEO__ ["","clip","p","/a.mp4",1,"18"])",
        R"(__VEXA_VIDEO__ ["Generic",null,"p","/a.mp4",1,"18"])",
        R"(__VEXA_VIDEO__ ["Generic","clip","p","a.mp4",0,"18"])",
        R"(__VEXA_VIDEO__ ["Generic","clip","p","a.mp4",-1,"18"])",
        R"(__VEXA_VIDEO__ ["Generic","clip","p","a.mp4",1.5,"18"])",
        R"(__VEXA_VIDEO__ ["Generic","clip","p","a.mp4",99999999999,"18"])",
        R"(__VEXA_VIDEO__ ["Generic","clip","p","a.mp4",1,18])",
        R"(__VEXA_VIDEO__ not json)",
    };
    // Each case has too few elements, an empty path or extractor, a null id, a turn that is zero,
    // negative, fractional or too large, a numeric format id, or no JSON at all. Each still yields
    // a VideoLine, with turn 0.
    for (const char* text : unreadable) {
        auto line = parse_output_line(text);
        ASSERT_TRUE(std::holds_alternative<VideoLine>(line.kind)) << text;
        EXPECT_EQ(std::get<VideoLine>(line.kind).turn, 0u) << text;
    }

    // A marker not at column 0, a payload of the wrong type, text after the JSON, a lone surrogate
    // escape, a META marker or a bare marker all stay ordinary and keep their text. A bare VIDEO
    // marker is ordinary, unlike VIDEO followed by text that is not JSON.
    const char* ordinary[] = {
        "__VEXA_DL__ not json",    "__VEXA_DL__",          " __VEXA_DL__ {}", "__VEXA_FILE__ 12",
        "__VEXA_META__ \"Title\"", "__VEXA_DL__ {} extra", "[download] 5%",   "__VEXA_FILE__ \"\\ud800\"",
        "__VEXA_VIDEO__",
    };
    for (const char* text : ordinary) {
        auto line = parse_output_line(text);
        EXPECT_TRUE(std::holds_alternative<OrdinaryLine>(line.kind)) << text;
        EXPECT_EQ(line.text, text);
    }
}

TEST(OutputLine, SpotsTheArchivePhraseOnlyInOrdinaryLines) {
    // The phrase matches regardless of case, and only ordinary lines carry archive_hit; the same
    // words inside a progress marker's JSON do not count.
    auto hit = parse_output_line("[download] abc HAS ALREADY BEEN RECORDED IN THE ARCHIVE");
    EXPECT_TRUE(std::get<OrdinaryLine>(hit.kind).archive_hit);
    auto progress =
        parse_output_line(R"(__VEXA_DL__ {"filename": "has already been recorded in the archive"})");
    EXPECT_TRUE(std::holds_alternative<ProgressLine>(progress.kind));
    EXPECT_FALSE(std::get<OrdinaryLine>(parse_output_line("plain").kind).archive_hit);
}

TEST(ReadProgress, FollowsTheFieldRules) {
    struct Case {
        const char* json;
        JobProgress expected;
    };
    // _percent is clamped to 0..100 and given one decimal (99.96 becomes 100.0, 1/3 becomes 33.3).
    // total_bytes_estimate stands in for a null total_bytes (1000.4 reads 1000). A fractional
    // downloaded count or a negative total leaves both unset. eta 12.5 becomes 13, a negative eta
    // becomes 0 and 1e300 saturates. Wrong-typed fields and non-object documents give defaults.
    const Case cases[] = {
        {R"({"_percent": 99.96})", {.percent = 100.0}},
        {R"({"_percent": -3})", {.percent = 0.0}},
        {R"({"_percent": 150})", {.percent = 100.0}},
        {R"({"downloaded_bytes": 1, "total_bytes": 3})",
         {.percent = 33.3, .downloaded_bytes = 1, .total_bytes = 3}},
        // Fragment downloads only estimate the size, often with a fraction.
        {R"({"downloaded_bytes": 500, "total_bytes": null, "total_bytes_estimate": 1000.4})",
         {.percent = 50.0, .downloaded_bytes = 500, .total_bytes = 1000}},
        {R"({"total_bytes_estimate": 1000})", {.total_bytes = 1000}},
        {R"({"downloaded_bytes": 5.5, "total_bytes": -1})", {}},
        // A later section's "finished" line has no byte counts.
        {R"({"status": "finished", "filename": "/d/a.mp4", "elapsed": 1.2})", {.filename = "/d/a.mp4"}},
        {R"({"eta": 12.5, "speed": 1024.5})", {.speed = 1024.5, .eta = 13}},
        {R"({"eta": -4})", {.eta = 0}},
        {R"({"eta": null, "speed": "fast"})", {}},
        {R"({"eta": 1e300})", {.eta = std::numeric_limits<std::uint64_t>::max()}},
        {R"([1, 2])", {}},
        {R"("text")", {}},
    };
    // Both entry points must give the same result for every case.
    for (const auto& c : cases) {
        EXPECT_EQ(progress_of(c.json), c.expected) << c.json;
        EXPECT_EQ(read_progress_text(c.json), c.expected) << c.json;
    }
}

TEST(ReadProgress, ReadsTheTextAsTheDocumentReaderDoes) {
    const char* texts[] = {
        // yt-dlp's own line, with the fields we do not keep.
        R"({"status": "downloading", "downloaded_bytes": 1024, "total_bytes": 52428800, "tmpfilename": "x.mp4.part",)"
        R"( "filename": "x.mp4", "eta": null, "speed": 6751576.7, "elapsed": 0.0033, "ctx_id": null,)"
        R"( "_percent_str": "  0.0%", "_default_template": "  0.0% of   50.00MiB"})",
        // Only top-level fields count, whatever nests below them.
        R"({"info": {"downloaded_bytes": 7, "filename": "inner"}, "list": [{"eta": 3}, 4], "eta": 9})",
        R"({"speed": {"value": 3}, "filename": ["a"], "_percent": [50]})",
        R"({"downloaded_bytes": true, "total_bytes": "10", "filename": 5})",
        R"({})",
        R"(null)",
        R"(12)",
    };
    // Only top-level keys count, and nested or wrong-typed values are skipped the same way by both
    // readers.
    for (const char* text : texts) {
        auto parsed = parse_json(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(read_progress_text(text), read_progress(*parsed)) << text;
    }
    // What the document reader refuses is no progress at all.
    const char* refused[] = {
        R"({"eta": 1, "eta": 2})",
        R"({"a": {"k": 1, "k": 2}, "eta": 3})",
        R"([{"k": 1}, {"k": 1, "k": 1}])",
        R"({"eta": 1} {"eta": 2})",
        R"({"eta": 1)",
        R"({"eta": 1,})",
        "",
        "not json",
    };
    // Duplicate keys at any depth, a second document, an unclosed object, a trailing comma and
    // empty text are refused by both, and read_progress_text then returns no value.
    for (const char* text : refused) {
        EXPECT_FALSE(parse_json(text)) << text;
        EXPECT_FALSE(read_progress_text(text)) << text;
    }
}

TEST(CappedLineSplitter, CapsLinesAndSplitsAcrossChunks) {
    // With a cap of 8, "ab" without a newline yields nothing yet, and "\r\n" ends "abc" without
    // the carriage return. The 18-byte line keeps its first 8 bytes with cut set, and the
    // remainder up to its newline is discarded. take_rest returns the unterminated tail.
    CappedLineSplitter splitter(8);
    splitter.append("ab");
    EXPECT_FALSE(splitter.next_line());
    splitter.append("c\r\n0123456789ABCDEF");
    splitter.append("GHIJ\nlast");
    auto first = splitter.next_line();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->bytes, "abc");
    EXPECT_FALSE(first->cut);
    auto second = splitter.next_line();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->bytes, "01234567");
    EXPECT_TRUE(second->cut);
    EXPECT_FALSE(splitter.next_line());
    auto rest = splitter.take_rest();
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->bytes, "last");
}

TEST(StderrCollector, SplitsGluedPostprocessingMarkers) {
    StderrCollector collector;
    EXPECT_TRUE(
        collector.add_line({"WARNING: [generic] Falling back on generic information extractor"}).empty());
    // Two PP markers glued to each other and to an error message are split apart, and the "}{"
    // inside a JSON string does not end the object early. The markers are returned, and only the
    // leftover text joins the collected lines, each ending in a newline.
    auto markers = collector.add_line(
        {R"(__VEXA_PP__ {"status": "started", "postprocessor": "Merger"}__VEXA_PP__ {"status": "finished", "x": "}{"})"
         R"(ERROR: Postprocessing: ffmpeg not found)"});
    EXPECT_EQ(markers.size(), 2u);
    EXPECT_EQ(collector.text(),
              "WARNING: [generic] Falling back on generic information extractor\n"
              "ERROR: Postprocessing: ffmpeg not found\n");
}

TEST(StderrCollector, KeepsAboutSixteenThousandBytes) {
    StderrCollector collector;
    // 20,000 two-byte lines make 40,000 bytes, yet exactly 16,000 remain and they start with the
    // first lines, so the earliest output is kept and later lines are dropped.
    for (int i = 0; i < 20000; ++i) collector.add_line({std::string(1, static_cast<char>('a' + i % 26))});
    EXPECT_EQ(collector.text().size(), 16000u);
    EXPECT_EQ(collector.text().substr(0, 6), "a\nb\nc\n");
}

}  // namespace
}  // namespace vexa
