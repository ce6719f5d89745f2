/*
 * Pins down the exact JSON text written for Settings: key order, default values, and how absent
 * optional fields, escaped characters and non-ASCII text are written.
 */
#include <gtest/gtest.h>

#include "models/json_writer.h"
#include "models/settings.h"

namespace vexa {
namespace {

TEST(SettingsJson, DefaultsWriteEveryKeyInRecordOrderWithNullForAbsent) {
    Settings settings;
    settings.download_dir = "/home/ana/Downloads";
    // Only the download directory is set, so every other key shows its default. Each absent
    // optional is written as null rather than left out.
    EXPECT_EQ(write_json(to_json(settings)),
              R"({"downloadDir":"/home/ana/Downloads","defaultPreset":"best","concurrency":2,)"
              R"("outputTemplate":"%(title)s [%(id)s].%(ext)s","ffmpegPath":null,"theme":"dark",)"
              R"("proxyMode":"system","proxy":null,"cookiesFromBrowser":null,"cookiesFile":null,)"
              R"("rateLimit":null,"concurrentFragments":1,"impersonate":null,"notifyOnFinish":true,)"
              R"("engineChannel":"stable","autoCheckUpdate":true,"newDownloadShortcut":null})");
}

TEST(SettingsJson, PresentOptionalsAndNumbersAsValues) {
    // Every field is set through designated initializers, so each optional appears with a value
    // and each number differs from its default.
    Settings settings{
        .download_dir = "D:\\视频 \"new\"",
        .default_preset = "mp4-1080",
        .concurrency = 5,
        .output_template = "%(id)s.%(ext)s",
        .ffmpeg_path = "/opt/ffmpeg",
        .theme = "light",
        .proxy_mode = "manual",
        .proxy = "socks5h://127.0.0.1:1080",
        .cookies_from_browser = "firefox",
        .cookies_file = "/tmp/cookies.txt",
        .rate_limit = "2M",
        .concurrent_fragments = 10,
        .impersonate = "chrome",
        .notify_on_finish = false,
        .engine_channel = "nightly",
        .auto_check_update = false,
        .new_download_shortcut = "Ctrl+Alt+N",
    };
    // The backslash and quotes in the directory are escaped, while the non-ASCII characters are
    // written as raw UTF-8.
    EXPECT_EQ(write_json(to_json(settings)),
              R"({"downloadDir":"D:\\视频 \"new\"","defaultPreset":"mp4-1080","concurrency":5,)"
              R"("outputTemplate":"%(id)s.%(ext)s","ffmpegPath":"/opt/ffmpeg","theme":"light",)"
              R"("proxyMode":"manual","proxy":"socks5h://127.0.0.1:1080","cookiesFromBrowser":"firefox",)"
              R"("cookiesFile":"/tmp/cookies.txt","rateLimit":"2M","concurrentFragments":10,)"
              R"("impersonate":"chrome","notifyOnFinish":false,"engineChannel":"nightly",)"
              R"("autoCheckUpdate":false,"newDownloadShortcut":"Ctrl+Alt+N"})");
}

}  // namespace
}  // namespace vexa
