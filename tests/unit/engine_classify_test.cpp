/*
 * Checks that classify_engine_error turns yt-dlp's stderr text and exit code into a short error
 * code, a user-facing message and a detail string. The first test pairs captured output and bare
 * keyword fragments with codes, and anything unmatched falls back to download_failed. The other
 * two tests pin the detail's shape: trimmed non-blank lines, only the last twelve kept, then an
 * exit code line, with the whole text cut at 4000 characters.
 */
#include <gtest/gtest.h>

#include "infrastructure/engine/classify_error.h"

namespace vexa {
namespace {

// Error output captured from Debian's yt-dlp 2023.03.04 against a local server.
constexpr const char* kCaptured404 =
    "WARNING: [generic] Falling back on generic information extractor\n"
    "ERROR: [generic] None: Unable to download webpage: HTTP Error 404: Not Found (caused by <HTTPError 404: "
    "'Not "
    "Found'>); please report this issue on  https://github.com/yt-dlp/yt-dlp/issues?q= , filling out the "
    "appropriate "
    "issue template. Confirm you are on the latest version using  yt-dlp -U\n";

TEST(ClassifyEngineError, RecognisesCapturedOutput) {
    struct Case {
        std::string stderr_text;
        const char* code;
    };
    // Matching ignores case, as "TOO MANY REQUESTS" shows, and unsupported_url wins over http_403
    // when one text names both.
    const Case cases[] = {
        {kCaptured404, "http_404"},
        {"WARNING: [generic] Falling back on generic information extractor\n"
         "ERROR: Unsupported URL: http://127.0.0.1:40000/nomedia.html\n",
         "unsupported_url"},
        {"ERROR: [generic] None: Unable to download webpage: <urlopen error [Errno 111] Connection refused> "
         "(caused "
         "by URLError(ConnectionRefusedError(111, 'Connection refused')))\n",
         "network"},
        {"ERROR: [generic] None: Unable to download webpage: HTTP Error 403: Forbidden\n", "http_403"},
        {"ERROR: [generic] None: Unable to download webpage: HTTP Error 429: Too Many Requests\n",
         "rate_limited"},
        {"ERROR: [generic] x: Unable to download webpage: HTTP Error 500: Internal Server Error\n",
         "server_error"},
        {"ERROR: [generic] x: Unable to download webpage: HTTP Error 503: Service Unavailable\n",
         "server_error"},
        {"ERROR: [generic] clip: Requested format is not available. Use --list-formats for a list of "
         "available "
         "formats\n",
         "format_unavailable"},
        {"ERROR: unable to open for writing: [Errno 13] Permission denied: '/ro/clip.mp4.part'\n",
         "permission"},
        {"ERROR: Postprocessing: ffmpeg not found. Please install or provide the path using "
         "--ffmpeg-location\n",
         "ffmpeg_missing"},
        {"ERROR: [Errno 28] No space left on device\n", "disk_full"},
        {"ERROR: Private video. Sign in if you've been granted access\n", "unavailable"},
        {"ERROR: Sign in to confirm you're not a bot\n", "login_required"},
        {"ERROR: TOO MANY REQUESTS\n", "rate_limited"},
        {"unsupported url and HTTP Error 403", "unsupported_url"},
        {"errno 134", "permission"},
        {"Reconnection pending", "network"},
        {"ffmpeg exited with 1", "download_failed"},
        {"file not found", "download_failed"},
        {"", "download_failed"},
    };
    // The bare fragments show that phrases are found inside words. "errno 134" counts as
    // permission and "Reconnection" as network, while "ffmpeg exited" and "file not found" match
    // nothing and give download_failed.
    for (const auto& c : cases)
        EXPECT_EQ(classify_engine_error(c.stderr_text, 1).code, c.code) << c.stderr_text;

    // A recognised code carries its own message. Unrecognised empty text gets the generic message,
    // and a detail holding only the exit code line, since there are no output lines to keep.
    auto error = classify_engine_error(kCaptured404, 1);
    EXPECT_EQ(error.message, "链接打不开（404），请检查链接是否正确");
    auto empty = classify_engine_error("", 1);
    EXPECT_EQ(empty.message, "下载失败");
    EXPECT_EQ(empty.detail, "退出码：1");
}

TEST(ClassifyEngineError, DetailKeepsTheLastTwelveLinesAndTheExitCode) {
    std::string text;
    for (int i = 1; i <= 20; ++i) text += "  line " + std::to_string(i) + "\r\n\n   \n";
    // The exit code is negative here, and the detail prints it with its sign.
    auto error = classify_engine_error(text, -1073741819);
    std::string expected;
    for (int i = 9; i <= 20; ++i) expected += "line " + std::to_string(i) + "\n";
    expected += "退出码：-1073741819";
    EXPECT_EQ(error.detail, expected);
    // A final line with no line break still gets one before the exit code line.
    EXPECT_EQ(classify_engine_error("only\nlast line without break", 2).detail,
              "only\nlast line without break\n退出码：2");
}

TEST(ClassifyEngineError, DetailIsCutAtFourThousandCharacters) {
    std::string text;
    // Each line is 1500 ASCII letters plus one three-byte character, so the three lines run past
    // the limit before the exit code line is reached.
    for (int i = 0; i < 3; ++i) text += std::string(1500, 'a') + "中\n";
    auto detail = classify_engine_error(text, 1).detail.value();
    std::size_t chars = 0;
    // Counts characters by skipping UTF-8 continuation bytes, so each 中 counts once although it
    // takes three bytes. A cut by bytes would leave fewer than 4000 characters.
    for (unsigned char c : detail) chars += (c & 0xC0) != 0x80;
    EXPECT_EQ(chars, 4000u);
    // The cut keeps the start of the text, so the exit code line at the end is lost.
    EXPECT_EQ(detail.find("退出码"), std::string::npos);
}

}  // namespace
}  // namespace vexa
