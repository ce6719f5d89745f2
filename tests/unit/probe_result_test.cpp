#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "infrastructure/engine/probe_result_from_json.h"
#include "models/json_reader.h"
#include "models/json_writer.h"

namespace vexa {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kLink = "http://127.0.0.1:8000/probed";

Json parse(const std::string& text) {
    auto parsed = parse_json(text);
    EXPECT_TRUE(parsed) << parsed.error();
    return parsed.value_or(Json());
}

Json captured(const std::string& name) {
    std::ifstream in(std::string(VEXA_UNIT_DATA_DIR) + "/probe/" + name + ".json");
    std::stringstream text;
    text << in.rdbuf();
    return parse(text.str());
}

std::string mapped(const Json& document) {
    auto result = probe_result_from_json(document, kLink);
    return result ? write_json(to_json(*result)) : "<none>";
}

// Documents captured from yt-dlp 2023.03.04 (`-J --flat-playlist`) against a local server, trimmed.
TEST(ProbeResultTest, CapturedDocuments) {
    struct Case {
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"direct_clip",
         R"({"id":"clip","title":"clip","uploader":null,"duration":null,"thumbnail":null,)"
         R"("webpageUrl":"http://127.0.0.1:8000/clip.mp4","extractor":"Generic","isLive":false,"kind":"video",)"
         R"("entries":[],"formats":[{"formatId":"mp4","ext":"mp4","width":null,"height":null,"fps":null,)"
         R"("vcodec":null,"acodec":null,"filesize":null,"tbr":null,"formatNote":null,"kind":"unknown"}],"chapters":[]})"},
        {"rss_playlist",
         R"({"id":"http://127.0.0.1:8000/feed.xml","title":"Test Feed","uploader":null,"duration":null,"thumbnail":null,)"
         R"("webpageUrl":"http://127.0.0.1:8000/feed.xml","extractor":"Generic","isLive":false,"kind":"playlist","entries":[)"
         R"({"index":1,"id":"unknown","title":"First clip","url":"http://127.0.0.1:8000/clip.mp4?n=1#__youtubedl_smuggle=%7B%22force_videoid%22%3A+%22clip-1%22%7D","uploader":null,"duration":null,"thumbnail":null},)"
         R"({"index":2,"id":"unknown","title":"Second clip","url":"http://127.0.0.1:8000/clip.mp4?n=2#__youtubedl_smuggle=%7B%22force_videoid%22%3A+%22clip-2%22%7D","uploader":null,"duration":null,"thumbnail":null},)"
         R"({"index":3,"id":"unknown","title":"Third clip","url":"http://127.0.0.1:8000/clip.mp4?n=3#__youtubedl_smuggle=%7B%22force_videoid%22%3A+%22clip-3%22%7D","uploader":null,"duration":null,"thumbnail":null}],)"
         R"("formats":[],"chapters":[]})"},
        {"dash_manifest",
         R"({"id":"manifest","title":"manifest","uploader":null,"duration":null,"thumbnail":null,)"
         R"("webpageUrl":"http://127.0.0.1:8000/manifest.mpd","extractor":"Generic","isLive":false,"kind":"video","entries":[],"formats":[)"
         R"({"formatId":"audio=128000","ext":"m4a","width":null,"height":null,"fps":null,"vcodec":null,"acodec":"mp4a.40.2",)"
         R"("filesize":null,"tbr":128.0,"formatNote":"DASH audio","kind":"audio"},)"
         R"({"formatId":"video=60000","ext":"mp4","width":320,"height":240,"fps":25.0,"vcodec":"avc1.64000d","acodec":null,)"
         R"("filesize":null,"tbr":60.0,"formatNote":"DASH video","kind":"video"}],"chapters":[]})"},
        {"jsonld_chapters",
         R"({"id":"page","title":"Chaptered clip","uploader":"Test Uploader","duration":6.0,)"
         R"("thumbnail":"http://127.0.0.1:8000/thumb.jpg","webpageUrl":"http://127.0.0.1:8000/page.html",)"
         R"("extractor":"Generic","isLive":false,"kind":"video","entries":[],"formats":[],"chapters":[)"
         R"({"startTime":0.0,"endTime":2.0,"title":"Opening"},{"startTime":2.0,"endTime":4.0,"title":"Middle"},)"
         R"({"startTime":4.0,"endTime":6.0,"title":"Ending"}]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(mapped(captured(c.name)), c.expected) << c.name;
}

TEST(ProbeResultTest, DocumentLevelRules) {
    struct Case {
        const char* document;
        const char* expected;  // a fragment of the written result, or "<none>"
    };
    const Case cases[] = {
        {R"([])", "<none>"},
        {R"("text")", "<none>"},
        {R"({})", "<none>"},
        {R"({"title":5})", "<none>"},
        {R"({"_type":"playlist"})", R"({"id":"unknown","title":"未命名播放列表",)"},
        {R"({"title":"","entries":[]})", R"("title":"","uploader")"},
        {R"({"_type":"video","title":"t","entries":[]})", R"("kind":"playlist")"},
        {R"({"_type":"Playlist","title":"t"})", R"("kind":"video")"},
        {R"({"_type":"playlist","title":"t","entries":{}})", R"("kind":"playlist","entries":[])"},
        {R"({"title":"t"})", R"("webpageUrl":"http://127.0.0.1:8000/probed")"},
        {R"({"title":"t","webpage_url":5})", R"("webpageUrl":"http://127.0.0.1:8000/probed")"},
        {R"({"title":"t","is_live":null})", R"("isLive":false)"},
        {R"({"title":"t","is_live":"true"})", R"("isLive":false)"},
        {R"({"title":"t","is_live":true})", R"("isLive":true)"},
        {R"({"title":"t","uploader":7,"channel":"C","creator":"K"})", R"("uploader":"C")"},
        {R"({"title":"t","extractor":"generic"})", R"("extractor":"generic")"},
        {R"({"title":"t","duration":"6"})", R"("duration":null)"},
        {R"({"title":"t","duration":75})", R"("duration":75.0)"},
        {R"({"title":"t","thumbnail":"","thumbnails":[{"url":"a"}]})", R"("thumbnail":"")"},
        {R"({"title":"t","thumbnails":[{"url":"a"},{"id":"1"}]})", R"("thumbnail":null)"},
        {R"({"title":"t","thumbnails":[{"url":"a"},{"url":"b"}]})", R"("thumbnail":"b")"},
        {R"({"title":"t","thumbnails":[]})", R"("thumbnail":null)"},
        // A playlist ignores formats and chapters, a video ignores entries.
        {R"({"_type":"playlist","title":"t","formats":[{"format_id":"1","ext":"mp4"}],"chapters":[{"start_time":1}]})",
         R"("formats":[],"chapters":[])"},
        {R"({"title":"t","entries":5,"formats":"x","chapters":null})",
         R"("entries":[],"formats":[],"chapters":[])"},
    };
    for (const auto& c : cases) {
        auto written = mapped(parse(c.document));
        EXPECT_NE(written.find(c.expected), std::string::npos) << c.document << "\n  gave " << written;
    }
}

TEST(ProbeResultTest, PlaylistEntries) {
    struct Case {
        const char* element;
        std::size_t position;
        const char* expected;  // the written entry, or "<none>"
    };
    const Case cases[] = {
        {R"(null)", 0, "<none>"},
        {R"({"url":"  https://e/1  "})", 1,
         R"({"index":2,"id":"unknown","title":"unknown","url":"https://e/1","uploader":null,"duration":null,"thumbnail":null})"},
        {R"({"webpage_url":"  ","url":"https://e/1"})", 0, "<none>"},
        {R"({"webpage_url":5,"url":"https://e/w","original_url":"https://e/o"})", 0,
         R"({"index":1,"id":"unknown","title":"unknown","url":"https://e/w","uploader":null,"duration":null,"thumbnail":null})"},
        {R"({"title":"t"})", 0, "<none>"},
        {R"({"url":"u","playlist_index":3.0})", 4, R"({"index":5,)"},
        {R"({"url":"u","playlist_index":-1})", 4, R"({"index":5,)"},
        {R"({"url":"u","playlist_index":4294967296})", 0, R"({"index":1,)"},
        {R"({"url":"u","playlist_index":4294967295})", 0, R"({"index":4294967295,)"},
        {R"({"url":"u","id":"   "})", 0, R"("id":"unknown","title":"unknown")"},
        {R"({"url":"u","id":" x1 "})", 0, R"("id":" x1 ","title":" x1 ")"},
        {R"({"url":"u","id":" x1 ","title":"  "})", 0, R"("id":" x1 ","title":" x1 ")"},
        {R"({"url":"u","id":"x","title":"  Name  "})", 0, R"("title":"Name")"},
        {R"({"url":"u","channel":"C","duration":12.5,"thumbnails":[{"url":"th"}]})", 0,
         R"("uploader":"C","duration":12.5,"thumbnail":"th"})"},
    };
    for (const auto& c : cases) {
        auto entry = probe_entry_from_json(parse(c.element), c.position);
        auto written = entry ? write_json(to_json(*entry)) : "<none>";
        EXPECT_NE(written.find(c.expected), std::string::npos) << c.element << "\n  gave " << written;
    }

    auto result =
        probe_result_from_json(parse(R"({"title":"p","entries":[null,{"url":" https://e/2 "}]})"), kLink);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->entries.size(), 1u);
    EXPECT_EQ(result->entries[0].index, 2u);
    EXPECT_EQ(result->entries[0].url, "https://e/2");
}

TEST(ProbeResultTest, FormatsAndTheirKinds) {
    struct Case {
        const char* element;
        const char* expected;  // a fragment of the written format, or "<none>"
    };
    const Case cases[] = {
        {R"(5)", "<none>"},
        {R"({"ext":"mp4"})", "<none>"},
        {R"({"format_id":7,"ext":"mp4"})", "<none>"},
        {R"({"format_id":"","ext":"mp4"})", R"({"formatId":"","ext":"mp4",)"},
        {R"({"format_id":"sb","ext":"mhtml"})", "<none>"},
        {R"({"format_id":"sb","ext":"mp4","protocol":"mhtml"})", "<none>"},
        {R"({"format_id":"sb","ext":"MHTML"})", R"("kind":"unknown")"},
        {R"({"format_id":"sb","ext":"mp4","format_note":"Storyboard 1"})", "<none>"},
        {R"({"format_id":"v","vcodec":" avc1 ","acodec":"mp4a"})", R"("vcodec":"avc1","acodec":"mp4a",)"},
        {R"({"format_id":"v","vcodec":"avc1","acodec":"mp4a"})", R"("kind":"combined")"},
        {R"({"format_id":"v","vcodec":"avc1","acodec":"none"})", R"("kind":"video")"},
        {R"({"format_id":"v","vcodec":"avc1","audio_channels":2})", R"("kind":"audio")"},
        {R"({"format_id":"v","vcodec":"avc1","ext":"m4a"})", R"("kind":"audio")"},
        {R"({"format_id":"a","vcodec":"none","acodec":"opus"})", R"("vcodec":null,"acodec":"opus",)"},
        {R"({"format_id":"a","acodec":"opus"})", R"("kind":"audio")"},
        {R"({"format_id":"a","resolution":"AUDIO ONLY"})", R"("kind":"audio")"},
        {R"({"format_id":"a","resolution":" audio only"})", "<none>"},
        {R"({"format_id":"a","audio_channels":0})", R"("kind":"audio")"},
        {R"({"format_id":"a","audio_channels":2.0})", "<none>"},
        // A negative count is no whole number and no evidence of anything.
        {R"({"format_id":"v","vcodec":"avc1","audio_channels":-1})", R"("kind":"video")"},
        {R"({"format_id":"a","audio_channels":-1})", "<none>"},
        {R"({"format_id":"a","ext":"OPUS"})", R"("kind":"unknown")"},
        {R"({"format_id":"u","vcodec":"none","acodec":"none","ext":"mp4"})", R"("kind":"unknown")"},
        {R"({"format_id":"u","vcodec":"none","acodec":"none"})", "<none>"},
        {R"({"format_id":"u","ext":""})", R"("ext":"","width")"},
        {R"({"format_id":"u","width":4294967296})", R"("width":null,)"},
        {R"({"format_id":"u","width":4294967296})", R"("kind":"unknown")"},
        {R"({"format_id":"u","height":-5})", "<none>"},
        {R"({"format_id":"u","width":-5})", "<none>"},
        {R"({"format_id":"u","width":-5,"ext":"mp4"})", R"("width":null,)"},
        {R"({"format_id":"u","height":5.0})", "<none>"},
        {R"({"format_id":"u","resolution":"1x1"})", R"("kind":"unknown")"},
        {R"({"format_id":"u","resolution":"1X1"})", "<none>"},
        {R"({"format_id":"u","ext":"mp4","filesize":2.5e2,"filesize_approx":250})", R"("filesize":250,)"},
        {R"({"format_id":"u","ext":"mp4","filesize":100,"filesize_approx":250})", R"("filesize":100,)"},
        {R"({"format_id":"u","ext":"mp4","filesize":-1})", R"("filesize":null,)"},
        {R"({"format_id":"u","ext":"mp4","fps":"30","tbr":"5"})", R"("fps":null,)"},
        {R"({"format_id":"u","ext":"mp4","fps":29.97,"tbr":1200})", R"("fps":29.97,)"},
        {R"({"format_id":"u","ext":"mp4","format_note":" 720p "})", R"("formatNote":" 720p ")"},
    };
    for (const auto& c : cases) {
        auto format = probe_format_from_json(parse(c.element));
        auto written = format ? write_json(to_json(*format)) : "<none>";
        EXPECT_NE(written.find(c.expected), std::string::npos) << c.element << "\n  gave " << written;
    }
}

TEST(ProbeResultTest, Chapters) {
    struct Case {
        const char* element;
        const char* expected;
    };
    const Case cases[] = {
        {R"(null)", "<none>"},
        {R"({"title":"x"})", "<none>"},
        {R"({"start_time":"1"})", "<none>"},
        {R"({"start_time":75.4})", R"({"startTime":75.4,"endTime":null,"title":"章节 75s"})"},
        {R"({"start_time":2.5,"title":"  "})", R"("title":"章节 2s")"},
        {R"({"start_time":3.5,"title":5})", R"("title":"章节 4s")"},
        {R"({"start_time":1,"end_time":"2","title":" Intro "})",
         R"({"startTime":1.0,"endTime":null,"title":"Intro"})"},
    };
    for (const auto& c : cases) {
        auto chapter = probe_chapter_from_json(parse(c.element));
        auto written = chapter ? write_json(to_json(*chapter)) : "<none>";
        EXPECT_NE(written.find(c.expected), std::string::npos) << c.element << "\n  gave " << written;
    }
}

}  // namespace
}  // namespace vexa
