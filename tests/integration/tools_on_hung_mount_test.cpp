// Tools whose files sit on a mount that stops answering (stalling_fs): the
// settings' ffmpeg and the yt-dlp named by VEXA_YTDLP. A look at a tool's file
// is a look at one of the user's paths: it gives up at the path limit, and a
// mount known not to answer is refused at once; nothing waits for the mount.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/download_commands.h"
#include "commands/env_commands.h"
#include "commands/settings_commands.h"
#include "infrastructure/db/database.h"
#include "infrastructure/runtime/runtime.h"
#include "infrastructure/runtime/silence.h"
#include "services/queue/job_queue.h"
#include "services/settings/load_settings.h"
#include "stalling_mount.h"
#include "support/fake_app.h"
#include "support/media_server.h"
#include "support/real_engines.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::ordered_json;
using test_support::ScopedEnv;
using test_support::StallingMount;
using test_support::TempDir;

// Only keeps a broken build from hanging the suite: far above the path limit.
constexpr auto kAnswerBound = 60s;

// A tool that answers its version command at once.
fs::path fake_tool(const fs::path& path, const std::string& version) {
    test_support::write_file(path, "#!/bin/sh\necho '" + version + "'\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

void store_setting(Runtime& runtime, DbPool& db, const std::string& key, const ordered_json& value) {
    auto stored = runtime.block_on(db.run(
        [](Connection& c, std::string key, std::string value) {
            return c.execute("INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES (?, ?, 1)",
                             {key, value});
        },
        key, value.dump()));
    ASSERT_TRUE(stored);
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Whether a thread of this process waits in the kernel for a FUSE mount's
// answer: the look of a call that the mount holds has begun.
bool a_thread_waits_on_a_fuse_mount() {
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/self/task", error)) {
        std::ifstream wchan(task.path() / "wchan");
        std::string where;
        if (std::getline(wchan, where) && where == "request_wait_answer") return true;
    }
    return false;
}

// The commands of the program on a database of its own, with a fake ffmpeg
// and a fake yt-dlp on the mount.
class ToolsOnAHungMount : public ::testing::Test {
  protected:
    using Answer = std::future<CommandResult>;
    using Command = asio::awaitable<CommandResult> (*)(AppHandle&, ordered_json);

    void SetUp() override {
        if (!mount_.mounted()) GTEST_SKIP() << "stalling_fs could not mount (needs /dev/fuse and root)";
        auto opened = runtime_.block_on(open_database(dir_ / "data" / "vexa-gui.db"));
        ASSERT_TRUE(opened);
        db_.emplace(*opened);
        app_.set_app_data_dir(dir_ / "data");
        app_.state().set_db(*opened);
        fs::create_directories(dir_ / "out");
        store_setting(runtime_, *db_, "proxyMode", "none");
        store_setting(runtime_, *db_, "downloadDir", (dir_ / "out").string());
        ffmpeg_ = fake_tool(mount_.path() / "ffmpeg", "ffmpeg version 9.9-fake");
        engine_ = fake_tool(mount_.path() / "yt-dlp", "2099.01.01");
    }

    Answer send(Command command, ordered_json args = ordered_json::object()) {
        return asio::co_spawn(runtime_.executor(), command(app_, std::move(args)), asio::use_future);
    }

    // The answer (resolved or rejected) as JSON, once it came within the bound.
    static std::optional<ordered_json> answer_of(Answer& answer, std::chrono::seconds bound = kAnswerBound) {
        if (answer.wait_for(bound) != std::future_status::ready) return std::nullopt;
        CommandResult result = answer.get();
        return result ? *result : result.error().value;
    }

    // An answer of `command` and the time it took.
    std::pair<std::optional<CommandResult>, std::chrono::milliseconds> timed(const char* name,
                                                                             Command command,
                                                                             ordered_json args) {
        const auto asked = std::chrono::steady_clock::now();
        Answer answer = send(command, std::move(args));
        std::optional<CommandResult> result;
        if (answer.wait_for(kAnswerBound) == std::future_status::ready) result = answer.get();
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
        std::cout << "[latency] " << name << ": " << took.count() << " ms\n";
        return {std::move(result), took};
    }

    // Waits until the mount answers a check of the ffmpeg there again: the
    // looks left there have ended.
    bool ffmpeg_answers_again() {
        for (int i = 0; i < 300; ++i) {
            Answer answer = send(validate_ffmpeg_command, {{"path", ffmpeg_.string()}});
            auto status = answer_of(answer);
            if (status && status->value("available", false)) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    TempDir dir_{"vexa-tool-mount"};
    Runtime runtime_;
    test_support::FakeApp app_{runtime_};
    std::optional<DbPool> db_;
    // Goes first: once it answers, the looks left on it end before the runtime does.
    StallingMount mount_{dir_ / "share"};
    fs::path ffmpeg_, engine_;
};

TEST_F(ToolsOnAHungMount, TheStatusBarAProbeAndTheUpdateCheckAnswerInTimeNamingThePath) {
    ScopedEnv engine("VEXA_YTDLP", engine_.string());
    const test_support::RefusingPort refusing;
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(refusing.port());
    ScopedEnv api("VEXA_GITHUB_API_BASE", nowhere);
    ScopedEnv web("VEXA_GITHUB_BASE", nowhere);
    store_setting(runtime_, *db_, "ffmpegPath", ffmpeg_.string());
    mount_.hang();

    Answer report = send(check_environment_command);
    Answer probe = send(probe_media_command, {{"url", "https://example.org/v"}});
    Answer update = send(check_engine_update_command);

    auto reported = answer_of(report);
    ASSERT_TRUE(reported) << "check_environment waited for the hung mount";
    const ordered_json& found_engine = (*reported)["engine"];
    EXPECT_FALSE(found_engine.value("available", true)) << *reported;
    EXPECT_EQ(found_engine.value("path", ""), engine_.string()) << *reported;
    EXPECT_TRUE(contains(found_engine.value("error", ""), engine_.string())) << *reported;
    EXPECT_TRUE(contains(found_engine.value("error", ""), "无响应")) << *reported;
    const ordered_json& ffmpeg = (*reported)["ffmpeg"];
    EXPECT_FALSE(ffmpeg.value("available", true)) << *reported;
    EXPECT_EQ(ffmpeg.value("path", ""), ffmpeg_.string()) << *reported;
    EXPECT_TRUE(contains(ffmpeg.value("note", ""), ffmpeg_.string())) << *reported;
    EXPECT_TRUE(contains(ffmpeg.value("note", ""), "无响应")) << *reported;

    auto probed = answer_of(probe);
    ASSERT_TRUE(probed) << "probe_media waited for the hung mount";
    EXPECT_EQ(probed->value("code", ""), "engine_unanswered") << *probed;
    EXPECT_EQ(probed->value("message", ""), "yt-dlp 没有及时响应") << *probed;
    EXPECT_TRUE(contains(probed->value("detail", ""), engine_.string())) << *probed;

    auto checked = answer_of(update);
    ASSERT_TRUE(checked) << "check_engine_update waited for the hung mount";
    EXPECT_TRUE((*checked)["current"].is_null()) << *checked;
    EXPECT_TRUE(contains(checked->value("error", ""), engine_.string())) << *checked;

    // Known not to answer now: the next report does not wait at all.
    auto [again, took] = timed("check_environment", check_environment_command, ordered_json::object());
    ASSERT_TRUE(again && *again);
    EXPECT_LT(took, kPathAnswerLimit) << "it looked at the mount again";
    EXPECT_TRUE(contains((**again)["engine"].value("error", ""), "已有")) << **again;
}

TEST_F(ToolsOnAHungMount, FfmpegChecksThereGiveUpInTimeAndLeaveOtherChecksAnswering) {
    mount_.hang();
    std::vector<Answer> stuck;
    for (int i = 0; i < 5; ++i) stuck.push_back(send(validate_ffmpeg_command, {{"path", ffmpeg_.string()}}));

    auto [ordinary, took] = timed("validate_ffmpeg /usr/bin/ffmpeg", validate_ffmpeg_command,
                                  {{"path", test_support::program_in_path("ffmpeg").string()}});
    ASSERT_TRUE(ordinary && *ordinary)
        << "validate_ffmpeg of an ordinary ffmpeg waited behind the hung mount";
    EXPECT_TRUE((**ordinary).value("available", false)) << **ordinary;
    EXPECT_LT(took, 5s) << "it waited for the checks on the hung mount to give up";

    for (auto& answer : stuck) {
        auto status = answer_of(answer);
        ASSERT_TRUE(status) << "validate_ffmpeg on the hung mount never answered";
        EXPECT_FALSE(status->value("available", true)) << *status;
        EXPECT_EQ(status->value("path", ""), ffmpeg_.string()) << *status;
        EXPECT_TRUE(contains(status->value("note", ""), ffmpeg_.string())) << *status;
        EXPECT_TRUE(contains(status->value("note", ""), "无响应")) << *status;
    }
    // Known not to answer: refused at once, saying for how long.
    auto [refused, refused_took] =
        timed("validate_ffmpeg on the known mount", validate_ffmpeg_command, {{"path", ffmpeg_.string()}});
    ASSERT_TRUE(refused && *refused);
    EXPECT_LT(refused_took, kPathAnswerLimit) << "it looked at the mount again";
    EXPECT_TRUE(contains((**refused).value("note", ""), "已有")) << **refused;

    mount_.answer();
    EXPECT_TRUE(ffmpeg_answers_again());
}

TEST_F(ToolsOnAHungMount, ASaveThatGaveUpOnTheFfmpegThereNeverLands) {
    Answer current = send(get_settings_command);
    auto settings = answer_of(current);
    ASSERT_TRUE(settings && settings->is_object());
    ordered_json with_ffmpeg = *settings;
    with_ffmpeg["ffmpegPath"] = ffmpeg_.string();
    with_ffmpeg["concurrency"] = 2;
    ordered_json without = *settings;
    without["ffmpegPath"] = nullptr;
    without["concurrency"] = 3;
    mount_.hang();

    Answer first = send(save_settings_command, {{"settings", with_ffmpeg}});
    Answer second = send(save_settings_command, {{"settings", without}});
    auto second_saved = answer_of(second);
    ASSERT_TRUE(second_saved);
    EXPECT_EQ(second_saved->value("concurrency", 0), 3) << *second_saved;
    auto first_saved = answer_of(first);
    ASSERT_TRUE(first_saved) << "the save waited for the hung mount";
    EXPECT_EQ(first_saved->value("code", ""), "invalid_ffmpeg_path") << *first_saved;
    EXPECT_TRUE(contains(first_saved->value("detail", ""), ffmpeg_.string())) << *first_saved;

    // The mount answers and the look the first save gave up on ends.
    mount_.answer();
    ASSERT_TRUE(ffmpeg_answers_again());
    auto stored = runtime_.block_on(read_settings(*db_));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->concurrency, 3);
    EXPECT_EQ(stored->ffmpeg_path, std::nullopt);
}

// Changes of the settings take effect in the order they were made: a save
// whose ffmpeg check waits on the mount never lands over a save or a reset
// made after it, and one made before it never lands over it. The stored
// rows, the queue's limit, the shortcut and the theme all end as the newest
// change that answered ok.
TEST_F(ToolsOnAHungMount, ChangesOfTheSettingsTakeEffectInTheOrderTheyWereMade) {
    auto queue = std::make_shared<JobQueue>(*db_, runtime_.executor(), 2);
    app_.state().set_queue(queue);
    Answer current = send(get_settings_command);
    auto base = answer_of(current);
    ASSERT_TRUE(base && base->is_object());

    // The slow save: its ffmpeg lies on the mount, which hangs until the later steps answered.
    ordered_json slow = *base;
    slow["ffmpegPath"] = ffmpeg_.string();
    slow["concurrency"] = 4;
    slow["theme"] = "light";
    slow["newDownloadShortcut"] = "Ctrl+Alt+A";
    ordered_json quick = *base;
    quick["ffmpegPath"] = nullptr;
    quick["concurrency"] = 3;
    quick["theme"] = "system";
    quick["newDownloadShortcut"] = "Ctrl+Alt+B";
    const ordered_json defaults = to_json(default_settings());

    enum class Step { slow_save, quick_save, reset };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool slow_refused;
        std::string refusal_names;  // part of the refusal's detail: the change that overtook it
        Step stands;                // whose settings are stored and in effect in the end
    };
    const std::vector<Case> cases = {
        {"a newer save",
         {Step::slow_save, Step::quick_save},
         true,
         "之后发起的一次设置保存",
         Step::quick_save},
        {"a newer reset", {Step::slow_save, Step::reset}, true, "恢复默认设置", Step::reset},
        {"a newer reset, then a save",
         {Step::slow_save, Step::reset, Step::quick_save},
         true,
         "之后发起的一次设置保存",
         Step::quick_save},
        {"a newer save, then a reset",
         {Step::slow_save, Step::quick_save, Step::reset},
         true,
         "恢复默认设置",
         Step::reset},
        {"an older reset", {Step::reset, Step::slow_save}, false, "", Step::slow_save},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Answer> slow_answer;
        std::optional<ordered_json> quick_answer;
        for (Step step : c.steps) {
            if (step == Step::slow_save) {
                mount_.hang();
                slow_answer = send(save_settings_command, {{"settings", slow}});
                // Made before what follows: its look waits on the mount.
                for (int i = 0; i < 6000 && !a_thread_waits_on_a_fuse_mount(); ++i)
                    std::this_thread::sleep_for(10ms);
                ASSERT_TRUE(a_thread_waits_on_a_fuse_mount()) << "the save never looked at its ffmpeg";
                continue;
            }
            Answer answer = step == Step::reset ? send(reset_settings_command)
                                                : send(save_settings_command, {{"settings", quick}});
            auto answered = answer_of(answer);
            ASSERT_TRUE(answered) << "a change waited for the slow save";
            ASSERT_TRUE(answered->is_object() && !answered->contains("code")) << *answered;
            if (step == Step::quick_save) quick_answer = *answered;
        }
        ASSERT_TRUE(slow_answer);
        if (c.slow_refused) {
            ASSERT_NE(slow_answer->wait_for(0s), std::future_status::ready)
                << "the slow save answered before the mount did: the case was not staged";
        }

        mount_.answer();
        auto slow_saved = answer_of(*slow_answer);
        ASSERT_TRUE(slow_saved) << "the slow save never answered";
        if (c.slow_refused) {
            EXPECT_EQ(slow_saved->value("code", ""), "settings_superseded") << *slow_saved;
            EXPECT_EQ(slow_saved->value("message", ""), "本次设置保存没有生效：之后的修改已先保存")
                << *slow_saved;
            EXPECT_TRUE(contains(slow_saved->value("detail", ""), c.refusal_names)) << *slow_saved;
        } else {
            EXPECT_FALSE(slow_saved->contains("code")) << *slow_saved;
        }

        // Read from the database file on a connection of its own.
        auto reopened = runtime_.block_on(open_database(dir_ / "data" / "vexa-gui.db"));
        ASSERT_TRUE(reopened);
        auto stored = runtime_.block_on(read_settings(*reopened));
        ASSERT_TRUE(stored);
        const ordered_json expected = c.stands == Step::reset        ? defaults
                                      : c.stands == Step::quick_save ? quick_answer.value_or(quick)
                                                                     : *slow_saved;
        EXPECT_EQ(to_json(*stored), expected);
        EXPECT_EQ(queue->max_concurrent(), expected.value("concurrency", 0u));
        ASSERT_FALSE(app_.themes().empty());
        EXPECT_EQ(app_.themes().back(), expected.value("theme", ""));
        const std::vector<std::string> shortcut =
            expected["newDownloadShortcut"].is_null()
                ? std::vector<std::string>{}
                : std::vector<std::string>{expected["newDownloadShortcut"].get<std::string>()};
        EXPECT_EQ(app_.shortcuts(), shortcut);
        ASSERT_TRUE(ffmpeg_answers_again());
    }
}

// A download into an ordinary folder, its ffmpeg setting on the hung mount:
// with each real yt-dlp, it runs as when no ffmpeg is set.
class DownloadBesideAHungFfmpeg : public test_support::RealEngineJobs {};

TEST_P(DownloadBesideAHungFfmpeg, GoesOnAsWithoutTheSettingAndItsLogSaysWhy) {
    StallingMount mount(world_.dir() / "share");
    if (!mount.mounted()) GTEST_SKIP() << "stalling_fs could not mount (needs /dev/fuse and root)";
    const fs::path ffmpeg = fake_tool(mount.path() / "ffmpeg", "ffmpeg version 9.9-fake");
    store_setting(world_.runtime(), world_.db(), "ffmpegPath", ffmpeg.string());
    mount.hang();

    Job job = world_.claim(server_.url("/clip.mp4"));
    auto run = std::async(std::launch::async, [&] { return world_.run(job); });
    const bool ended = run.wait_for(120s) == std::future_status::ready;
    mount.answer();
    ASSERT_TRUE(ended) << "the download waited for the hung mount";
    EXPECT_TRUE(run.get());
    Job row = world_.read(job.id);
    EXPECT_EQ(row.status, JobStatus::Completed) << (row.error ? row.error->detail.value_or("") : "");
    const std::string log = world_.log_of(job.id);
    EXPECT_TRUE(contains(log, "设置中的 ffmpeg 没有及时响应，本次下载按未设置 ffmpeg 处理")) << log;
    EXPECT_TRUE(contains(log, ffmpeg.string())) << log;
}

INSTANTIATE_TEST_SUITE_P(BothEngines, DownloadBesideAHungFfmpeg, ::testing::ValuesIn(test_support::kEngines),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexa
