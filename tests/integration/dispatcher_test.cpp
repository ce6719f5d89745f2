/*
 * Integration tests for the command dispatcher, which routes named requests from the page to
 * main-thread or task bodies and answers each one through a CommandReply. Each test dispatches
 * through a FakeApp built on a real Runtime and captures the answer with RecordingReply, waiting
 * for task commands that answer from a runtime worker. Shared state (database pool, job queue,
 * update manager) is registered on the app only when a test needs it, which exposes that states
 * are checked before arguments. Cases cover the command table, exact name matching, refusals of
 * badly shaped arguments, bodies that throw, and the app_info, validate_ffmpeg, list_jobs,
 * reset_settings, reveal and tray behaviour.
 */
#include "lib/dispatcher.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_args.h"
#include "infrastructure/db/connection.h"
#include "infrastructure/db/database.h"
#include "infrastructure/runtime/runtime.h"
#include "infrastructure/update/update_channel.h"
#include "infrastructure/update/update_manager.h"
#include "lib/command_table.h"
#include "services/queue/job_queue.h"
#include "services/reveal/open_download_dir.h"
#include "support/fake_app.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vexa {
namespace {

using nlohmann::ordered_json;
using test_support::FakeApp;
using test_support::TempDir;

// A reply that remembers every answer and the thread that gave it.
class RecordingReply : public CommandReply {
  public:
    // Resolve and reject both go through record, which keeps only the first answer but counts
    // every one.
    void resolve(std::string json_text) override { record(true, std::move(json_text)); }
    void reject(std::string json_text) override { record(false, std::move(json_text)); }

    // Waits for the first answer. The bound only keeps a broken build from hanging the suite.
    bool wait_answered() {
        std::unique_lock lock(mutex_);
        // The predicate form covers spurious wakeups and an answer given before the wait began. It
        // returns false only when no answer arrived within the bound.
        return answered_.wait_for(lock, std::chrono::seconds(60), [&] { return answers_ > 0; });
    }

    // The count includes calls after the first, so a double answer shows up as 2 or more.
    int answers() const {
        std::lock_guard lock(mutex_);
        return answers_;
    }
    bool resolved() const {
        std::lock_guard lock(mutex_);
        return resolved_;
    }
    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    std::thread::id thread() const {
        std::lock_guard lock(mutex_);
        return thread_;
    }

  private:
    // Only the first call stores the outcome, text and answering thread; later calls just raise
    // the count. The notify happens after the lock is released, so woken waiters do not block
    // straight away on the mutex.
    void record(bool resolved, std::string text) {
        {
            std::lock_guard lock(mutex_);
            if (++answers_ == 1) {
                resolved_ = resolved;
                text_ = std::move(text);
                thread_ = std::this_thread::get_id();
            }
        }
        answered_.notify_all();
    }

    // mutable lets the const getters lock it.
    mutable std::mutex mutex_;
    std::condition_variable answered_;
    int answers_ = 0;
    bool resolved_ = false;
    std::string text_;
    std::thread::id thread_;
};

using test_support::ScopedEnv;

class DispatcherTest : public ::testing::Test {
  protected:
    // Carries both whether the dispatcher accepted the name and the reply, because a declined name
    // must leave the reply untouched.
    struct Dispatched {
        bool handled;
        std::shared_ptr<RecordingReply> reply;
    };

    Dispatched dispatch(std::string name, ordered_json args = ordered_json::object()) {
        auto reply = std::make_shared<RecordingReply>();
        // The reply is shared with the request, so the test keeps its own reference while the
        // dispatcher may hold one for a later answer.
        bool handled = dispatch_command(app_, CommandRequest{std::move(name), std::move(args), reply});
        return {handled, reply};
    }

    // Dispatches a main-thread command, which must have answered before dispatch returns.
    std::shared_ptr<RecordingReply> dispatch_main(std::string name,
                                                  ordered_json args = ordered_json::object()) {
        auto [handled, reply] = dispatch(std::move(name), std::move(args));
        EXPECT_TRUE(handled);
        // Main-thread commands answer synchronously, so exactly one answer must already be
        // recorded here.
        EXPECT_EQ(reply->answers(), 1);
        return reply;
    }

    // Dispatches a task command and waits for its answer.
    std::shared_ptr<RecordingReply> dispatch_task(std::string name,
                                                  ordered_json args = ordered_json::object()) {
        auto [handled, reply] = dispatch(std::move(name), std::move(args));
        EXPECT_TRUE(handled);
        // A task command's answer comes later, so the test blocks here until it arrives.
        EXPECT_TRUE(reply->wait_answered());
        return reply;
    }

    // runtime_ is declared before app_ because app_ is constructed from it. The "0.2.1" given to
    // the app is the version app_info reports.
    Runtime runtime_;
    FakeApp app_{runtime_, "0.2.1"};
};

struct CommandName {
    const char* name;
    bool on_main_thread;
};

// Every command the page may send, with whether its body runs on the dispatching thread. Several
// tests iterate this list, so a new command must be added here too.
const CommandName kCommands[] = {
    {"app_info", true},
    {"app_quit", true},
    {"reveal_path", false},
    {"reveal_job_log", false},
    {"validate_ffmpeg", false},
    {"detect_system_proxy", true},
    {"check_environment", false},
    {"check_engine_update", false},
    {"last_engine_check", false},
    {"upgrade_engine", false},
    {"install_ffmpeg", false},
    {"install_deno", false},
    {"probe_media", false},
    {"enqueue_job", false},
    {"enqueue_jobs", false},
    {"list_jobs", false},
    {"cancel_job", false},
    {"retry_job", false},
    {"remove_job", false},
    {"clear_finished", false},
    {"get_thumbnail", false},
    {"get_settings", false},
    {"save_settings", false},
    {"reset_settings", false},
    {"app_update_check", false},
    {"app_update_pending", false},
    {"app_update_download", false},
    {"app_update_install", false},
};

TEST(CommandTable, HoldsExactlyThePageCommands) {
    std::vector<std::string> expected, actual;
    for (const auto& command : kCommands) expected.emplace_back(command.name);
    for (const auto& entry : command_table()) {
        actual.emplace_back(entry.name);
        // Converting each pointer to bool and summing counts the bodies set. Zero or two would
        // make the dispatch target ambiguous.
        const int bodies = (entry.main != nullptr) + (entry.task != nullptr) + (entry.text_task != nullptr);
        EXPECT_EQ(bodies, 1) << entry.name << " needs exactly one body";
    }
    // Sorting both lists makes table order irrelevant while still catching missing, extra or
    // duplicated names.
    std::sort(expected.begin(), expected.end());
    std::sort(actual.begin(), actual.end());
    EXPECT_EQ(actual, expected);
}

// Every command answers exactly once: main-thread commands before dispatch
// returns, the others later from a runtime worker. With no shared state
// registered and no arguments, each answer is a result, the text of an
// argument or state failure naming the command, or an AppError object.
TEST_F(DispatcherTest, HandlesAndAnswersEachOfTheCommands) {
    std::vector<std::pair<std::string, std::shared_ptr<RecordingReply>>> replies;
    for (const auto& command : kCommands) {
        SCOPED_TRACE(command.name);
        auto [handled, reply] = dispatch(command.name);
        ASSERT_TRUE(handled);
        replies.emplace_back(command.name, reply);
        if (command.on_main_thread) {
            ASSERT_EQ(reply->answers(), 1) << "a main-thread command answers before dispatch returns";
            // A main-thread command answers on the thread that called dispatch; a task command
            // must answer from any other thread.
            EXPECT_EQ(reply->thread(), std::this_thread::get_id());
        } else {
            ASSERT_TRUE(reply->wait_answered());
            EXPECT_NE(reply->thread(), std::this_thread::get_id());
        }

        // With no callback and exceptions disabled, parse returns a discarded value for invalid
        // JSON instead of throwing, so the bad text can be printed.
        auto answer = ordered_json::parse(reply->text(), nullptr, false);
        ASSERT_FALSE(answer.is_discarded()) << reply->text();
        // Successful results are not inspected; only rejections must have one of the two allowed
        // shapes.
        if (reply->resolved()) continue;
        if (answer.is_string()) {
            EXPECT_NE(answer.get<std::string>().find(fmt::format("for command `{}`", command.name)),
                      std::string::npos)
                << answer;
            continue;
        }
        ASSERT_TRUE(answer.is_object()) << answer;
        std::vector<std::string> keys;
        for (const auto& item : answer.items()) keys.push_back(item.key());
        // ordered_json keeps insertion order, so this checks the key order as well as the key set.
        EXPECT_EQ(keys, (std::vector<std::string>{"code", "detail", "message"}));
    }

    for (const auto& [name, reply] : replies)
        EXPECT_EQ(reply->answers(), 1) << name << " answered more than once";
    // Of all the commands, only app_quit may ask the event loop to exit, and it asks once with 0.
    EXPECT_EQ(app_.exit_requests(), std::vector<int>{0}) << "app_quit asks the event loop to exit with 0";
}

TEST_F(DispatcherTest, LeavesOtherNamesUnansweredToTheShell) {
    // These differ from a real name by case, surrounding spaces, one character, separator,
    // emptiness or extra length. The NUL case uses the two-argument string constructor so the NUL
    // stays as a ninth character instead of ending a C string.
    const std::string names[] = {
        "APP_INFO",
        "App_info",
        "app_info ",
        " app_info",
        "app_infox",
        "app_inf",
        "app-info",
        "",
        "check_environment_and_more_xyz",  // 30 characters, starting with a real name
        std::string("app_info\0", 9),
    };
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        auto [handled, reply] = dispatch(name);
        EXPECT_FALSE(handled);
        EXPECT_EQ(reply->answers(), 0);
        // A count of 1 shows the dispatcher kept no copy of a reply it declined.
        EXPECT_EQ(reply.use_count(), 1) << "nothing may keep the reply: the shell answers it";
    }
}

TEST_F(DispatcherTest, AppInfoReportsVersionChannelAndEndpoint) {
    {
        // nullopt unsets each variable for this scope, so the defaults apply: channel "stable" and
        // the built-in endpoint.
        ScopedEnv channel("VEXA_UPDATE_CHANNEL", std::nullopt);
        ScopedEnv endpoint("VEXA_UPDATE_ENDPOINT", std::nullopt);
        auto reply = dispatch_main("app_info");
        EXPECT_TRUE(reply->resolved());
        EXPECT_EQ(reply->text(), fmt::format(R"({{"version":"0.2.1","channel":"stable","endpoint":"{}"}})",
                                             kBuiltInUpdateEndpoint));
    }
    {
        // The channel is trimmed and lowercased (" Beta " becomes "beta"), and trailing slashes
        // are dropped from the endpoint.
        ScopedEnv channel("VEXA_UPDATE_CHANNEL", " Beta ");
        ScopedEnv endpoint("VEXA_UPDATE_ENDPOINT", "https://127.0.0.1:8443/updates///");
        auto reply = dispatch_main("app_info", {{"channel", "nightly"}});  // no key is read
        EXPECT_TRUE(reply->resolved());
        EXPECT_EQ(reply->text(),
                  R"({"version":"0.2.1","channel":"beta","endpoint":"https://127.0.0.1:8443/updates"})");
    }
}

struct RejectionCase {
    const char* name;
    ordered_json args;
    std::string rejection;  // the JSON text the page receives
};

TEST_F(DispatcherTest, ValidateFfmpegRejectsBadArgumentsWithTheirText) {
    // A rejection is JSON text, so an argument failure arrives as a quoted JSON string.
    const std::string missing =
        R"("invalid args `path` for command `validate_ffmpeg`: command validate_ffmpeg missing required key path")";
    // Shape errors come from the argument reader as strings. A blank or empty path passes the
    // reader and is refused by the body as an AppError object.
    const RejectionCase cases[] = {
        {"no path", ordered_json::object(), missing},
        {"other keys only", {{"Path", "/usr/bin/ffmpeg"}}, missing},
        {"arguments not an object", ordered_json::array({"/usr/bin/ffmpeg"}),
         R"("invalid args for command `validate_ffmpeg`: invalid type: sequence, expected an arguments object")"},
        {"arguments null", nullptr,
         R"("invalid args for command `validate_ffmpeg`: invalid type: null, expected an arguments object")"},
        {"path a number",
         {{"path", 5}},
         R"("invalid args `path` for command `validate_ffmpeg`: invalid type: integer `5`, expected a string")"},
        {"path null",
         {{"path", nullptr}},
         R"("invalid args `path` for command `validate_ffmpeg`: invalid type: null, expected a string")"},
        {"path blank",
         {{"path", " \t\xE3\x80\x80 "}},
         R"({"code":"invalid_ffmpeg_path","detail":null,"message":"请输入 ffmpeg 路径"})"},
        {"path empty",
         {{"path", ""}},
         R"({"code":"invalid_ffmpeg_path","detail":null,"message":"请输入 ffmpeg 路径"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = dispatch_task("validate_ffmpeg", c.args);
        EXPECT_FALSE(reply->resolved());
        EXPECT_EQ(reply->text(), c.rejection);
    }
}

TEST_F(DispatcherTest, ValidateFfmpegProbesTheTrimmedPath) {
    TempDir dir{"vexa-dispatcher"};
    const auto fake_ffmpeg = dir / "ffmpeg";
    // The script exits with 3 unless its first argument is -version, so a reported version proves
    // the probe passes exactly that flag.
    test_support::write_file(fake_ffmpeg,
                             "#!/bin/sh\n[ \"$1\" = -version ] || exit 3\necho 'ffmpeg version 6.0-test'\n");
    // owner_all gives the owner read, write and execute, so the script can be run.
    std::filesystem::permissions(fake_ffmpeg, std::filesystem::perms::owner_all);

    // The padded folder path comes back trimmed. A folder is not a usable tool, so the result is
    // resolved with available false rather than rejected.
    auto folder = dispatch_task("validate_ffmpeg", {{"path", "  " + dir.path().string() + " "}});
    EXPECT_TRUE(folder->resolved());
    EXPECT_EQ(ordered_json::parse(folder->text()),
              (ordered_json{{"name", "ffmpeg"},
                            {"available", false},
                            {"path", dir.path().string()},
                            {"version", nullptr},
                            {"note", "设置中的 ffmpeg 路径不存在，请重新选择"}}));

    auto tool = dispatch_task("validate_ffmpeg", {{"path", fake_ffmpeg.string()}});
    EXPECT_TRUE(tool->resolved());
    EXPECT_EQ(ordered_json::parse(tool->text()), (ordered_json{{"name", "ffmpeg"},
                                                               {"available", true},
                                                               {"path", fake_ffmpeg.string()},
                                                               {"version", "ffmpeg version 6.0-test"},
                                                               {"note", "来自设置"}}));
}

TEST_F(DispatcherTest, ValidateFfmpegDoesNotHoldUpTheCallingThread) {
    TempDir dir{"vexa-dispatcher"};
    const auto fake_ffmpeg = dir / "ffmpeg";
    const auto go = dir / "go";
    // The script loops until the go file exists. That file is written only after dispatch returns,
    // so a probe run on the calling thread would never finish.
    test_support::write_file(fake_ffmpeg, "#!/bin/sh\nwhile [ ! -e '" + go.string() +
                                              "' ]; do sleep 0.01; done\necho 'ffmpeg version 7.1'\n");
    std::filesystem::permissions(fake_ffmpeg, std::filesystem::perms::owner_all);

    // The probe waits for a file made only after dispatch has returned.
    auto [handled, reply] = dispatch("validate_ffmpeg", {{"path", fake_ffmpeg.string()}});
    ASSERT_TRUE(handled);
    // Still unanswered: the probe is waiting, and dispatch has returned regardless.
    EXPECT_EQ(reply->answers(), 0);
    test_support::write_file(go, "");
    ASSERT_TRUE(reply->wait_answered());
    EXPECT_EQ(ordered_json::parse(reply->text())["version"], "ffmpeg version 7.1");
}

// A null argument throws a non-standard value (an int). Otherwise at("missing") throws nlohmann's
// out_of_range, covering both kinds of failure a task body can raise.
asio::awaitable<CommandResult> throwing_task(AppHandle&, ordered_json args) {
    if (args.is_null()) throw 42;
    co_return ordered_json(args.at("missing").get<std::string>());  // throws out_of_range
}

// With {"x": 1}, at finds an integer, so get<std::string> throws nlohmann's type_error.
CommandResult throwing_main(AppHandle&, const ordered_json& args) { return args.at("x").get<std::string>(); }

TEST_F(DispatcherTest, ABodyThatThrowsIsAnsweredOnceWithAnError) {
    struct Case {
        const char* name;
        CommandEntry entry;
        ordered_json args;
        std::string rejection_start;
    };
    // Entries are built as {name, main, task}, leaving text_task unset, so a test body runs under
    // a real command name.
    const Case cases[] = {
        {"task with a standard exception",
         {"probe_media", nullptr, &throwing_task},
         ordered_json::object(),
         "\"command `probe_media` failed: [json.exception.out_of_range"},
        {"task with something else",
         {"probe_media", nullptr, &throwing_task},
         nullptr,
         "\"command `probe_media` failed: unknown exception\""},
        {"main-thread body",
         {"app_info", &throwing_main, nullptr},
         {{"x", 1}},
         "\"command `app_info` failed: [json.exception.type_error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = std::make_shared<RecordingReply>();
        // run_command is called directly with the custom entry, skipping name lookup, so these
        // substitute bodies are what runs.
        run_command(app_, c.entry, CommandRequest{std::string(c.entry.name), c.args, reply});
        ASSERT_TRUE(reply->wait_answered());
        EXPECT_FALSE(reply->resolved());
        // rfind at position 0 is a starts-with test; the exception message after the prefix is not
        // fixed here.
        EXPECT_EQ(reply->text().rfind(c.rejection_start, 0), 0u) << reply->text();
        EXPECT_EQ(reply->answers(), 1);
    }
}

// Commands take their states and arguments before doing any work: a request
// without them is refused with the first one missing.
struct StatesFirstCase {
    const char* name;
    std::string first_missing;  // what a request without states and arguments is refused with
    std::string missing_arg;    // ... with every state registered but no arguments
};

// Expected refusal texts; missing_text uses positional indices because key and command each appear
// twice.
std::string state_text(const char* parameter, const char* command) {
    return fmt::format("state `{}` is not registered for command `{}`", parameter, command);
}
std::string missing_text(const char* key, const char* command) {
    return fmt::format("invalid args `{0}` for command `{1}`: command {1} missing required key {0}", key,
                       command);
}

TEST_F(DispatcherTest, CommandsTakeStatesAndArgumentsFirst) {
    // A job request object, used below where enqueue_jobs expects a sequence.
    const ordered_json request = {
        {"url", "https://example.com/v"}, {"preset", "best"}, {"outputDir", "/tmp"}};
    const StatesFirstCase cases[] = {
        {"enqueue_job", state_text("state", "enqueue_job"), missing_text("request", "enqueue_job")},
        {"enqueue_jobs", state_text("state", "enqueue_jobs"), missing_text("requests", "enqueue_jobs")},
        {"list_jobs", state_text("state", "list_jobs"), ""},
        {"cancel_job", state_text("state", "cancel_job"), missing_text("id", "cancel_job")},
        {"retry_job", state_text("state", "retry_job"), missing_text("id", "retry_job")},
        {"remove_job", state_text("state", "remove_job"), missing_text("id", "remove_job")},
        {"clear_finished", state_text("state", "clear_finished"),
         missing_text("deleteFiles", "clear_finished")},
        {"app_update_check", state_text("db", "app_update_check"), ""},
        {"app_update_pending", state_text("manager", "app_update_pending"), ""},
        {"app_update_download", state_text("db", "app_update_download"), ""},
        {"app_update_install", state_text("manager", "app_update_install"), ""},
    };
    auto rejection = [&](const char* name, ordered_json args) {
        auto reply = dispatch_task(name, std::move(args));
        EXPECT_FALSE(reply->resolved());
        return ordered_json::parse(reply->text());
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Arguments are missing too, yet the refusal names the state, which shows states are read
        // first.
        EXPECT_EQ(rejection(c.name, ordered_json::object()), c.first_missing);
    }

    TempDir dir{"vexa-dispatcher"};
    // block_on waits on this thread for open_database to finish on the runtime.
    auto pool = runtime_.block_on(open_database(dir / "vexa-gui.db"));
    ASSERT_TRUE(pool);
    app_.state().set_db(*pool);
    app_.state().set_queue(std::make_shared<JobQueue>(*pool, runtime_.executor(), 2));
    app_.state().set_manager(std::make_shared<UpdateManager>());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty missing_arg marks a command with no required argument; with states present it
        // would run its body, so it is skipped.
        if (!c.missing_arg.empty()) {
            EXPECT_EQ(rejection(c.name, ordered_json::object()), c.missing_arg);
        }
    }

    // Arguments of the wrong shape are read by their record readers.
    const std::pair<const char*, ordered_json> wrong[] = {
        {"enqueue_job", {{"request", {{"url", "u"}}}}}, {"enqueue_jobs", {{"requests", request}}},
        {"list_jobs", {{"statuses", {"queued", 5}}}},   {"remove_job", {{"id", "x"}, {"deleteFile", "yes"}}},
        {"app_update_check", {{"force", 1}}},           {"save_settings", {{"settings", "dark"}}},
    };
    for (const auto& [name, args] : wrong) {
        SCOPED_TRACE(name);
        auto answer = rejection(name, args);
        ASSERT_TRUE(answer.is_string()) << answer;
        EXPECT_EQ(answer.get<std::string>().rfind("invalid args `", 0), 0u) << answer;
    }
}

struct ArgumentShapeCase {
    const char* name;
    ordered_json args;
    std::string refusal;  // empty: the whole list is answered
};

// Optional arguments may be left out, but only inside an arguments object:
// anything else is refused before the body runs, as for every command.
TEST_F(DispatcherTest, ListJobsReadsItsArgumentsOnlyFromAnObject) {
    TempDir dir{"vexa-dispatcher"};
    auto pool = runtime_.block_on(open_database(dir / "vexa-gui.db"));
    ASSERT_TRUE(pool);
    app_.state().set_queue(std::make_shared<JobQueue>(*pool, runtime_.executor(), 2));
    // Seeds two completed jobs straight into the table, so list_jobs has a known list of 2 to
    // return.
    auto seeded = runtime_.block_on(pool->run([](Connection& c) {
        return c.execute(
            "INSERT INTO jobs (id, url, preset, output_dir, status, created_at) VALUES "
            "('a', 'https://example.com/a', 'best', '/tmp', 'completed', 1), "
            "('b', 'https://example.com/b', 'best', '/tmp', 'completed', 2)");
    }));
    ASSERT_TRUE(seeded);

    // No key is missing from them: what is wrong is that they are no object.
    auto not_an_object = [](const char* found) {
        return fmt::format(
            "invalid args for command `list_jobs`: invalid type: {}, expected an arguments object", found);
    };
    // An absent, null or empty statuses, or unrelated keys alone, all give the whole list. A
    // non-object payload names its own type, and a text statuses is refused as not a sequence.
    const ArgumentShapeCase cases[] = {
        {"empty object", ordered_json::object(), ""},
        {"statuses null", {{"statuses", nullptr}}, ""},
        {"statuses empty", {{"statuses", ordered_json::array()}}, ""},
        {"other keys only", {{"status", "queued"}}, ""},
        {"text", "x", not_an_object(R"(string "x")")},
        {"empty text", "", not_an_object(R"(string "")")},
        {"number", 5, not_an_object("integer `5`")},
        {"boolean", true, not_an_object("boolean `true`")},
        {"null", nullptr, not_an_object("null")},
        {"array", ordered_json::array({"queued"}), not_an_object("sequence")},
        {"empty array", ordered_json::array(), not_an_object("sequence")},
        {"statuses a text",
         {{"statuses", "queued"}},
         R"(invalid args `statuses` for command `list_jobs`: invalid type: string "queued", expected a sequence)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = dispatch_task("list_jobs", c.args);
        auto answer = ordered_json::parse(reply->text());
        if (c.refusal.empty()) {
            ASSERT_TRUE(reply->resolved()) << answer;
            ASSERT_TRUE(answer.is_array()) << answer;
            ASSERT_EQ(answer.size(), 2u);
            EXPECT_EQ(answer[0]["id"], "a");
        } else {
            EXPECT_FALSE(reply->resolved());
            EXPECT_EQ(answer, c.refusal);
        }
    }
}

// The page sends an object for every command, an empty one when the command
// takes no arguments. Anything else is refused by every command before its
// body runs, with the same text, and nothing is done: no settings reset, no
// quit, no install.
TEST_F(DispatcherTest, EveryCommandRefusesArgumentsThatAreNotAnObject) {
    // Should a body run after all, it reaches nothing outside this machine.
    ScopedEnv ffmpeg_archive("VEXA_FFMPEG_ARCHIVE_URL", "https://127.0.0.1:9/ffmpeg.tar.xz");
    ScopedEnv github_api("VEXA_GITHUB_API_BASE", "https://127.0.0.1:9");
    ScopedEnv github("VEXA_GITHUB_BASE", "https://127.0.0.1:9");
    TempDir dir{"vexa-dispatcher"};
    app_.set_app_data_dir(dir.path());
    auto pool = runtime_.block_on(open_database(dir / "vexa-gui.db"));
    ASSERT_TRUE(pool);
    app_.state().set_db(*pool);
    app_.state().set_queue(std::make_shared<JobQueue>(*pool, runtime_.executor(), 2));
    app_.state().set_manager(std::make_shared<UpdateManager>());
    // Reads the raw stored value of theme, or nullopt when the row is missing or cannot be read. A
    // change shows whether reset_settings ran.
    auto stored_theme = [&] {
        auto rows = runtime_.block_on(pool->run(
            [](Connection& c) { return c.fetch_all("SELECT value FROM settings WHERE key = 'theme'", {}); }));
        if (!rows || rows->size() != 1) return std::optional<std::string>();
        auto value = (*rows)[0].text("value");
        return value ? std::optional<std::string>(*value) : std::nullopt;
    };
    ASSERT_TRUE(runtime_.block_on(pool->run([](Connection& c) {
        // Values are stored as JSON text, so the expected value includes the quotes.
        return c.execute("INSERT INTO settings (key, value, updated_at) VALUES ('theme', '\"light\"', 0)");
    })));
    ASSERT_EQ(stored_theme(), "\"light\"");

    // Each payload is paired with the type word its refusal must name. An array is "sequence" even
    // when it holds an object.
    const std::pair<ordered_json, const char*> shapes[] = {
        {5, "integer `5`"},
        {"x", R"(string "x")"},
        {false, "boolean `false`"},
        {ordered_json::array(), "sequence"},
        {ordered_json::array({ordered_json::object()}), "sequence"},
        {nullptr, "null"},
    };
    for (const auto& command : kCommands) {
        for (const auto& [args, found] : shapes) {
            SCOPED_TRACE(fmt::format("{} {}", command.name, args.dump()));
            auto [handled, reply] = dispatch(command.name, args);
            EXPECT_TRUE(handled);
            // wait_answered returns at once for a main-thread command that has already answered,
            // so one loop serves both kinds.
            ASSERT_TRUE(reply->wait_answered());
            EXPECT_FALSE(reply->resolved());
            EXPECT_EQ(
                ordered_json::parse(reply->text()),
                fmt::format("invalid args for command `{}`: invalid type: {}, expected an arguments object",
                            command.name, found));
            // Exactly one answer even when refused: no body ran to answer a second time.
            EXPECT_EQ(reply->answers(), 1);
        }
    }
    EXPECT_EQ(stored_theme(), "\"light\"") << "reset_settings did not run";
    EXPECT_TRUE(app_.exit_requests().empty()) << "app_quit did not run";

    // An empty object is what the page sends for a command without arguments.
    auto reset = dispatch_task("reset_settings");
    EXPECT_TRUE(reset->resolved()) << reset->text();
    // After reset the row is gone or holds another value; either way it is no longer the seeded
    // one.
    EXPECT_NE(stored_theme(), "\"light\"") << "the settings are back at their defaults";
}

struct OptionalBoolCase {
    const char* name;
    ordered_json args;
    tl::expected<std::optional<bool>, std::string> read;
};

TEST(CommandArgs, OptionalBoolIsAbsentWhenMissingOrNull) {
    // The read is either an optional bool or the refusal text. A missing or null key gives an
    // empty optional. Read directly, a non-object payload reports the key as missing instead of
    // refusing the payload's type.
    const OptionalBoolCase cases[] = {
        {"missing", ordered_json::object(), std::optional<bool>{}},
        {"null", {{"force", nullptr}}, std::optional<bool>{}},
        {"true", {{"force", true}}, std::optional<bool>{true}},
        {"false", {{"force", false}}, std::optional<bool>{false}},
        {"text",
         {{"force", "yes"}},
         tl::unexpected(std::string(
             R"(invalid args `force` for command `app_update_check`: invalid type: string "yes", expected a boolean)"))},
        {"number",
         {{"force", 1}},
         tl::unexpected(std::string("invalid args `force` for command `app_update_check`: invalid type: "
                                    "integer `1`, expected a boolean"))},
        {"arguments a text", "x", tl::unexpected(missing_text("force", "app_update_check"))},
        {"arguments an array", ordered_json::array({true}),
         tl::unexpected(missing_text("force", "app_update_check"))},
        {"arguments null", nullptr, tl::unexpected(missing_text("force", "app_update_check"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CommandArgs("app_update_check", c.args).optional_bool("force"), c.read);
    }
}

}  // namespace
}  // namespace vexa

namespace vexa {
namespace {

TEST_F(DispatcherTest, RevealPathShowsThePathAsGiven) {
    EXPECT_EQ(
        dispatch_task("reveal_path", ordered_json::object())->text(),
        R"("invalid args `path` for command `reveal_path`: command reveal_path missing required key path")");
    // The leading space is kept: reveal_path does not trim, unlike validate_ffmpeg. Success
    // resolves with JSON null.
    auto reply = dispatch_task("reveal_path", {{"path", " /srv/media/clip.mp4"}});
    EXPECT_TRUE(reply->resolved());
    EXPECT_EQ(reply->text(), "null");
    EXPECT_EQ(app_.revealed(), std::vector<std::string>{" /srv/media/clip.mp4"});
}

// The page hears of a file manager that did not show anything.
TEST_F(DispatcherTest, RevealCommandsRejectWhatTheFileManagerRefused) {
    TempDir dir{"vexa-job-log"};
    app_.set_app_data_dir(dir.path());
    // A log file is named by the id plus ".log" inside the logs folder under the app data
    // directory.
    const std::string id = "6f1c2a52-0000-4000-8000-000000000002";
    std::filesystem::create_directories(dir.path() / "logs");
    test_support::write_file(dir.path() / "logs" / (id + ".log"), "=== attempt 1 ===\n");
    // From here the fake app records each reveal and then fails it with this error.
    app_.refuse_reveals(with_detail(new_app_error("reveal_failed", "无法打开文件管理器"), "no handler"));

    for (auto [name, args] : {std::pair{"reveal_path", ordered_json{{"path", dir.path().string()}}},
                              std::pair{"reveal_job_log", ordered_json{{"id", id}}}}) {
        SCOPED_TRACE(name);
        auto reply = dispatch_task(name, args);
        EXPECT_FALSE(reply->resolved());
        EXPECT_EQ(reply->text(),
                  R"({"code":"reveal_failed","detail":"no handler","message":"无法打开文件管理器"})");
    }
    // Both commands reached the file manager, so each rejection came from the refused reveal and
    // not from an earlier check.
    EXPECT_EQ(app_.revealed().size(), 2u);
}

TEST_F(DispatcherTest, RevealJobLogShowsOnlyALogThatExists) {
    TempDir dir{"vexa-job-log"};
    app_.set_app_data_dir(dir.path());
    const std::string id = "6f1c2a52-0000-4000-8000-000000000001";

    // With no log present, the refusal is log_missing, but the logs folder has still been created.
    auto missing = dispatch_task("reveal_job_log", {{"id", id}});
    EXPECT_EQ(missing->text(), R"({"code":"log_missing","detail":null,"message":"该任务还没有日志"})");
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "logs")) << "the logs folder is made on demand";

    test_support::write_file(dir.path() / "logs" / (id + ".log"), "=== attempt 1 ===\n");
    auto shown = dispatch_task("reveal_job_log", {{"id", id}});
    EXPECT_EQ(shown->text(), "null");
    EXPECT_EQ(app_.revealed(), std::vector<std::string>{(dir.path() / "logs" / (id + ".log")).string()});

    // An id is a file name inside `logs`, never a path out of it.
    test_support::write_file(dir.path() / "secret.log", "x");
    // "../secret" would name secret.log beside the logs folder; the others name a directory or no
    // file at all. All are refused as log_missing, and the count below shows none was revealed.
    for (const char* escape : {"../secret", "..", ".", ""}) {
        SCOPED_TRACE(escape);
        auto refused = dispatch_task("reveal_job_log", {{"id", escape}});
        EXPECT_FALSE(refused->resolved());
        EXPECT_EQ(ordered_json::parse(refused->text())["code"], "log_missing");
    }
    EXPECT_EQ(app_.revealed().size(), 1u);
}

TEST_F(DispatcherTest, RevealJobLogReportsALogsFolderThatCannotBeMade) {
    TempDir dir{"vexa-job-log"};
    // A regular file at the logs path makes folder creation fail. The refusal is log_dir_failed
    // with the underlying failure as its text detail.
    test_support::write_file(dir.path() / "logs", "a file where the folder belongs");
    app_.set_app_data_dir(dir.path());
    auto reply = dispatch_task("reveal_job_log", {{"id", "x"}});
    auto error = ordered_json::parse(reply->text());
    EXPECT_EQ(error["code"], "log_dir_failed");
    EXPECT_EQ(error["message"], "无法创建任务日志目录");
    EXPECT_TRUE(error["detail"].is_string());
}

}  // namespace
}  // namespace vexa

namespace vexa {
namespace {

// The tray has no page to answer: a folder that could not be shown is said in a message box.
TEST_F(DispatcherTest, TrayOpenDownloadDirShowsWhyNothingOpened) {
    TempDir dir{"vexa-tray"};
    auto pool = runtime_.block_on(open_database(dir / "vexa-gui.db"));
    ASSERT_TRUE(pool);
    app_.state().set_db(*pool);

    // The first run reveals the download directory successfully, so no message box is shown.
    runtime_.block_on(open_download_dir(app_));
    EXPECT_EQ(app_.revealed().size(), 1u);
    EXPECT_TRUE(app_.errors_shown().empty());

    const AppError refused = with_detail(new_app_error("reveal_failed", "无法打开文件管理器"), "no handler");
    app_.refuse_reveals(refused);
    runtime_.block_on(open_download_dir(app_));
    using Shown = std::vector<std::pair<std::string, AppError>>;
    // The message box is recorded as a title paired with the refusing error itself.
    EXPECT_EQ(app_.errors_shown(), (Shown{{"无法打开下载目录", refused}}));
}

}  // namespace
}  // namespace vexa
