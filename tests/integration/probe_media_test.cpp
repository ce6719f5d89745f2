#include "services/download/probe_media.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "commands/download_commands.h"
#include "infrastructure/db/database.h"
#include "infrastructure/runtime/runtime.h"
#include "models/json_writer.h"
#include "support/fake_app.h"
#include "support/fifo_hold.h"
#include "support/media_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using test_support::FakeApp;
using test_support::MediaServer;
using test_support::read_file;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_file;

class ProbeMediaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = runtime_.block_on(open_database(dir_ / "vexa-gui.db"));
        ASSERT_TRUE(opened) << opened.error().detail.value_or("");
        pool_.emplace(std::move(*opened));
    }

    Result<ProbeResult> probe(const std::string& link, ProbeLimits limits = {}) {
        return runtime_.block_on(
            run_probe(runtime_, *pool_, ToolEnvironment::from_process(std::nullopt), link, limits));
    }

    void execute_script(const std::string& sql) {
        auto done = runtime_.block_on(pool_->run([&](Connection& c) { return c.execute_script(sql); }));
        ASSERT_TRUE(done) << done.error().detail.value_or("");
    }

    // A stand-in yt-dlp: answers --version with an old release date and runs
    // `body` for anything else, with its arguments recorded one per line.
    std::string fake_engine(const std::string& body) {
        auto path = dir_ / "yt-dlp";
        write_file(path,
                   "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 2023.03.04; exit 0; fi\n"
                   "printf '%s\\n' \"$@\" > '" +
                       (dir_ / "args").string() + "'\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
        return path.string();
    }

    std::string recorded_args() { return read_file(dir_ / "args"); }

    Runtime runtime_;
    TempDir dir_{"vexa-probe"};
    std::optional<DbPool> pool_;
};

// Debian's yt-dlp against the local media site.
class RealEngineProbeTest : public ProbeMediaTest {
  protected:
    // These cases are about what yt-dlp prints, not how soon: with every core
    // busy a current yt-dlp took longer than the program's own limit to start.
    Result<ProbeResult> probe(const std::string& link) {
        return ProbeMediaTest::probe(link, ProbeLimits{.time_limit = std::chrono::minutes(10)});
    }

    MediaServer server_;
};

TEST_F(RealEngineProbeTest, DirectClip) {
    auto result = probe("  " + server_.url("/clip.mp4") + " \n");
    ASSERT_TRUE(result) << result.error().code << " " << result.error().detail.value_or("");
    EXPECT_EQ(result->kind, MediaKind::Video);
    EXPECT_EQ(result->webpage_url, server_.url("/clip.mp4"));
    ASSERT_EQ(result->formats.size(), 1u);
    EXPECT_EQ(result->formats[0].kind, FormatKind::Unknown);
    EXPECT_EQ(result->duration, std::nullopt);
}

TEST_F(RealEngineProbeTest, RssFeedIsAPlaylistOfThree) {
    auto result = probe(server_.url("/feed.xml"));
    ASSERT_TRUE(result) << result.error().code << " " << result.error().detail.value_or("");
    EXPECT_EQ(result->kind, MediaKind::Playlist);
    ASSERT_EQ(result->entries.size(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(result->entries[i].index, i + 1);
        EXPECT_NE(result->entries[i].url.find(server_.url("/item")), std::string::npos)
            << result->entries[i].url;
    }
}

TEST_F(RealEngineProbeTest, DashManifestListsItsStreams) {
    auto result = probe(server_.url("/manifest.mpd"));
    ASSERT_TRUE(result) << result.error().code << " " << result.error().detail.value_or("");
    ASSERT_EQ(result->formats.size(), 2u);
    int video = 0;
    int audio = 0;
    for (const auto& format : result->formats) {
        if (format.kind == FormatKind::Video) ++video;
        if (format.kind == FormatKind::Audio) ++audio;
        EXPECT_FALSE(format.format_id.empty());
    }
    EXPECT_EQ(video, 1);
    EXPECT_EQ(audio, 1);
}

TEST_F(RealEngineProbeTest, JsonLdPageWithChapters) {
    auto result = probe(server_.url("/page.html"));
    ASSERT_TRUE(result) << result.error().code << " " << result.error().detail.value_or("");
    EXPECT_EQ(result->title, "Vexa Test Clip");
    EXPECT_EQ(result->uploader, "Vexa Test Channel");
    EXPECT_EQ(result->duration, 6.0);
    EXPECT_EQ(result->thumbnail, server_.url("/thumb.jpg"));
    ASSERT_EQ(result->chapters.size(), 3u);
    EXPECT_EQ(result->chapters[1], (ProbeChapter{2.0, 4.0, "Middle"}));
}

// yt-dlp prints a title that holds half a surrogate pair as the escape
// "\ud800"; the probe reads it with U+FFFD in its place, with Debian's
// yt-dlp and a current one.
TEST_F(RealEngineProbeTest, TitleWithHalfASurrogatePairReadsWithTheReplacementCharacter) {
    const std::pair<const char*, std::string> engines[] = {
        {"debian", "/usr/bin/yt-dlp"},
        {"current", VEXA_CURRENT_YTDLP},
    };
    for (const auto& [name, path] : engines) {
        SCOPED_TRACE(name);
        if (!std::filesystem::exists(path)) {
            std::cout << "skipped with the " << name << " yt-dlp: none at " << path << "\n";
            continue;
        }
        ScopedEnv engine("VEXA_YTDLP", path);
        auto result = probe(server_.url("/lone-surrogate.html"));
        ASSERT_TRUE(result) << result.error().code << " " << result.error().detail.value_or("");
        EXPECT_EQ(result->title, "Half \uFFFD a pair");
        EXPECT_EQ(result->chapters.size(), 3u);
    }
}

TEST_F(RealEngineProbeTest, PageWithoutMediaIsUnsupported) {
    auto result = probe(server_.url("/nomedia.html"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "unsupported_url");
    EXPECT_EQ(result.error().message, "暂不支持这个链接，请确认站点是否被 yt-dlp 支持");
    EXPECT_NE(result.error().detail.value_or("").find("Unsupported URL"), std::string::npos);
}

TEST_F(RealEngineProbeTest, CookieFileIsCopiedAndLeftUntouched) {
    auto cookies = dir_ / "cookies.txt";
    const std::string content = "# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tname\tvalue\n";
    write_file(cookies, content);
    execute_script("INSERT INTO settings VALUES ('cookiesFile', '\"" + cookies.string() + "\"', 0);");
    auto result = probe(server_.url("/clip.mp4"));
    ASSERT_TRUE(result) << result.error().code << " " << result.error().detail.value_or("");
    EXPECT_EQ(read_file(cookies), content);
}

TEST_F(ProbeMediaTest, CommandAnswersTheResultAsJson) {
    ScopedEnv engine("VEXA_YTDLP",
                     fake_engine(R"(echo '{"id":"x","title":"T","webpage_url":"https://e/x"}')"));
    FakeApp app(runtime_);
    app.state().set_db(*pool_);
    auto answer = runtime_.block_on(probe_media_command(app, {{"url", " https://e/x "}}));
    ASSERT_TRUE(answer) << answer.error().value.dump();
    EXPECT_EQ(
        write_json(*answer),
        R"({"id":"x","title":"T","uploader":null,"duration":null,"thumbnail":null,"webpageUrl":"https://e/x",)"
        R"("extractor":null,"isLive":false,"kind":"video","entries":[],"formats":[],"chapters":[]})");

    auto missing = runtime_.block_on(probe_media_command(app, nlohmann::ordered_json::object()));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().value.is_string());
}

TEST_F(ProbeMediaTest, ArgumentsOfAnOldEngineAndUnreadableSettings) {
    ScopedEnv engine("VEXA_YTDLP", fake_engine(R"(echo '{"title":"T"}')"));
    ScopedEnv http("http_proxy", std::nullopt);
    ScopedEnv https("https_proxy", std::nullopt);
    ScopedEnv all("all_proxy", std::nullopt);
    execute_script("DROP TABLE settings;");
    auto result = probe("\t-x https://e/v ");
    ASSERT_TRUE(result) << result.error().code;
    EXPECT_EQ(result->webpage_url, "-x https://e/v");
    // The system names no proxy: a direct connection. No --js-runtimes or
    // --impersonate for 2023.03.04; the link after "--".
    EXPECT_EQ(recorded_args(),
              "--no-config\n--encoding\nutf-8\n--no-warnings\n--flat-playlist\n--dump-single-json\n"
              "--skip-download\n--proxy\n\n--\n-x https://e/v\n");
}

TEST_F(ProbeMediaTest, ManualProxyTravelsInAPrivateFile) {
    // The fake keeps a copy of the config file yt-dlp is pointed at.
    const std::string keep_config =
        "prev=; for a in \"$@\"; do [ \"$prev\" = --config-locations ] && cat \"$a\" > '" +
        (dir_ / "config").string() + "'; prev=$a; done; echo '{\"title\":\"T\"}'";
    ScopedEnv engine("VEXA_YTDLP", fake_engine(keep_config));
    execute_script(R"(INSERT INTO settings VALUES ('proxyMode', '"manual"', 0);
                      INSERT INTO settings VALUES ('proxy', '"http://user:secret@127.0.0.1:9"', 0);)");
    auto result = probe("https://e/v");
    ASSERT_TRUE(result) << result.error().code << " " << result.error().message;
    EXPECT_EQ(recorded_args().find("secret"), std::string::npos) << recorded_args();
    EXPECT_NE(recorded_args().find("--config-locations\n"), std::string::npos) << recorded_args();
    EXPECT_NE(read_file(dir_ / "config").find("secret@127.0.0.1:9"), std::string::npos);
}

TEST_F(ProbeMediaTest, FailuresOfTheRun) {
    struct Case {
        const char* name;
        const char* body;
        const char* code;
        const char* message;
    };
    const Case cases[] = {
        {"nothing printed", "exit 0", "probe_parse_failed", "无法解析 yt-dlp 返回的元数据"},
        {"two documents", R"(echo '{"title":"a"} {"title":"b"}')", "probe_parse_failed",
         "无法解析 yt-dlp 返回的元数据"},
        {"an array", "echo '[1]'", "probe_parse_failed", "元数据缺少标题等必要字段"},
        {"no title", R"(echo '{"id":"x"}')", "probe_parse_failed", "元数据缺少标题等必要字段"},
        {"error with json", R"(echo '{"title":"t"}'; echo 'ERROR: Unsupported URL: https://e' >&2; exit 1)",
         "unsupported_url", "暂不支持这个链接，请确认站点是否被 yt-dlp 支持"},
        // Killed by a signal is a failure, never success.
        {"killed", R"(echo '{"title":"t"}'; kill -9 $$)", "download_failed", "下载失败"},
    };
    for (const auto& c : cases) {
        ScopedEnv engine("VEXA_YTDLP", fake_engine(c.body));
        auto result = probe("https://e/v");
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().code, c.code) << c.name;
        EXPECT_EQ(result.error().message, c.message) << c.name;
    }
}

TEST_F(ProbeMediaTest, OutputOverTheCapFailsInsteadOfBeingCut) {
    ScopedEnv engine("VEXA_YTDLP",
                     fake_engine("head -c 300000 /dev/zero | tr '\\0' ' '; echo '{\"title\":\"t\"}'"));
    auto result = probe("https://e/v", ProbeLimits{90s, 100000});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "probe_parse_failed");
    EXPECT_EQ(result.error().detail, "yt-dlp 的输出超过 100000 字节");
}

bool process_gone(pid_t pid) {
    for (const auto until = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < until;) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        // A zombie whose parent is init is no longer ours to reap.
        auto state = line.substr(line.rfind(')') + 2, 1);
        if (state == "Z") return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST_F(ProbeMediaTest, TimeLimitKillsAndReapsTheProcessGroup) {
    const auto pids = dir_ / "pids";
    ScopedEnv engine("VEXA_YTDLP", fake_engine("sleep 60 & echo $$ $! > '" + pids.string() + "'; wait"));
    auto started = std::chrono::steady_clock::now();
    auto result = probe("https://e/v", ProbeLimits{1s, 1 << 20});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "probe_timeout");
    EXPECT_EQ(result.error().message, "解析超时，请检查网络或代理");

    pid_t engine_pid = 0;
    pid_t sleeper_pid = 0;
    std::ifstream(pids) >> engine_pid >> sleeper_pid;
    ASSERT_GT(engine_pid, 0);
    // yt-dlp runs under the child guard, which is ours to reap; yt-dlp is init's then.
    EXPECT_TRUE(process_gone(engine_pid)) << "yt-dlp still runs";
    EXPECT_TRUE(process_gone(sleeper_pid)) << "its child still runs";
}

TEST_F(ProbeMediaTest, BlankLinkAndMissingEngineStartNothing) {
    ScopedEnv engine("VEXA_YTDLP", fake_engine("echo '{}'"));
    auto blank = probe(" \u3000\t");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), new_app_error("invalid_url", "请输入视频链接"));
    EXPECT_EQ(recorded_args(), "");

    TempDir empty("vexa-probe-path");
    ScopedEnv no_engine("VEXA_YTDLP", (dir_ / "absent").string());
    ScopedEnv path("PATH", empty.path().string());
    auto missing = probe("https://e/v");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "engine_missing");
    EXPECT_EQ(missing.error().message, "未找到 yt-dlp");
    EXPECT_EQ(recorded_args(), "");
}

// A yt-dlp slower to answer "--version" than the lookup's limit was found:
// the probe says that it did not answer, not that there is none.
TEST_F(ProbeMediaTest, AnEngineSlowToAnswerItsVersionIsNotCalledMissing) {
    test_support::FifoHold release(dir_ / "release");
    const auto slow = dir_ / "slow-yt-dlp";
    write_file(slow, "#!/bin/sh\nread line < '" + release.path().string() + "'\necho 2023.03.04\n");
    ::chmod(slow.c_str(), 0755);
    ScopedEnv engine("VEXA_YTDLP", slow.string());
    ToolEnvironment tools = ToolEnvironment::from_process(std::nullopt);
    tools.version_time_limit = 300ms;

    auto probed = runtime_.block_on(run_probe(runtime_, *pool_, tools, "https://e/v"));
    ASSERT_FALSE(probed);
    EXPECT_EQ(probed.error(), with_detail(new_app_error("engine_unanswered", "yt-dlp 没有及时响应"),
                                          slow.string() + " 执行 --version 超过 1 秒没有回答"));
}

}  // namespace
}  // namespace vexa
