/*
 * Integration tests that build small shell-script fakes of yt-dlp, ffmpeg and script runtimes
 * under one temporary folder and check how the tool search picks, runs and reports them. Each test
 * starts from empty_environment, points its folders, PATH string and overrides at the fakes, then
 * calls locate_tool, locate_engine, probe_ffmpeg, detect_js_runtime or query_tool_version and
 * compares the whole returned value. Hanging and slow fakes write their pid to a file, so the
 * tests can check through /proc that a timed-out or cancelled version command has really ended.
 * The last test reads the real process environment, so it sets and clears the variables it checks.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <stop_token>
#include <string>
#include <thread>

#include "infrastructure/tools/detect_js_runtime.h"
#include "infrastructure/tools/locate_engine.h"
#include "infrastructure/tools/locate_tool.h"
#include "infrastructure/tools/probe_ffmpeg.h"
#include "infrastructure/tools/tool_version.h"
#include "support/fifo_hold.h"
#include "support/temp_dir.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_support::TempDir;

// Fake tools are small shell scripts in per-place folders of one temp dir.
class ToolLocationTest : public ::testing::Test {
  protected:
    // Safe to call again with the same name: create_directories does nothing for a folder that
    // exists, so the same path comes back.
    fs::path folder(const std::string& name) {
        auto path = root_.path() / name;
        fs::create_directories(path);
        return path;
    }

    // The inner block closes the stream before the permission change and before any test runs the
    // script, so the whole body is on disk by then. owner_all sets read, write and execute for the
    // owner only.
    fs::path tool(const std::string& place, const std::string& name, const std::string& body) {
        auto path = folder(place) / name;
        {
            std::ofstream out(path);
            out << "#!/bin/sh\n" << body << "\n";
        }
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    // The version is put inside single quotes, so it must not itself contain a single quote.
    fs::path working(const std::string& place, const std::string& name, const std::string& version) {
        return tool(place, name, "echo '" + version + "'");
    }

    // Prints nothing and exits 1, the case every search must treat as a failed version query.
    fs::path broken(const std::string& place, const std::string& name) { return tool(place, name, "exit 1"); }

    // Nothing from the real process: every place the search may look is one
    // of ours.
    ToolEnvironment empty_environment() const {
        ToolEnvironment environment;
        // Ten seconds is long enough that ordinary fakes never hit the limit; tests that exercise
        // the limit set their own.
        environment.version_time_limit = 10s;
        return environment;
    }

    // Every fake lives below this folder, so paths in expected results are built from it.
    TempDir root_;
};

// ---- query_tool_version --------------------------------------------------

TEST_F(ToolLocationTest, VersionIsTheFirstNonEmptyTrimmedLine) {
    struct Case {
        const char* name;
        std::string body;
        // nullopt means query_tool_version must report no version for that script.
        std::optional<std::string> version;
    };
    const Case cases[] = {
        {"plain", "echo 2024.01.01", "2024.01.01"},
        {"blank lines first", "printf '\\n   \\n\\t\\n  6.1.1-static  \\nlater\\n'", "6.1.1-static"},
        {"unicode white space trimmed", "printf '\\343\\200\\200\\302\\240v20.11.0\\342\\200\\250\\r\\n'",
         "v20.11.0"},
        {"crlf", "printf 'deno 2.1.4\\r\\nv8\\r\\n'", "deno 2.1.4"},
        {"no final newline", "printf '1.1.38'", "1.1.38"},
        {"invalid utf-8 replaced", "printf 'v\\377x\\n'", "v\xEF\xBF\xBDx"},
        {"arguments passed as given", "echo \"got $1 $#\"", "got --version 1"},
        {"blank lines only", "printf '\\n \\n\\t\\n'", std::nullopt},
        {"no output", "exit 0", std::nullopt},
        {"version on stderr only", "echo 2024.01.01 >&2", std::nullopt},
        {"non-zero exit", "echo 2024.01.01; exit 2", std::nullopt},
        {"killed by a signal", "echo 2024.01.01; kill -KILL $$", std::nullopt},
    };
    // Every case rewrites the same bin/tool file, so the path stays the same while its body
    // changes. In "arguments passed as given" the script sees $1 as --version and $# as 1, which
    // shows the argument list reaches the tool unchanged.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = tool("bin", "tool", c.body);
        EXPECT_EQ(query_tool_version(path, {"--version"}), c.version);
    }
    // A path with no file behind it yields no version rather than an error.
    EXPECT_EQ(query_tool_version(root_.path() / "missing", {"--version"}), std::nullopt);
}

// Reads /proc/<pid>/stat and takes the state letter two characters after the last ')'; searching
// from the end matters because the command name in parentheses may itself hold ')' or spaces. For
// "1234 (sleep) S 1 ..." the ')' is at index 11 and index 13 holds 'S'. A missing file, a zombie
// (Z) or a dead (X) state all count as not running.
bool runs(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return false;
    std::string content((std::istreambuf_iterator<char>(stat)), {});
    char state = content[content.rfind(')') + 2];
    return state != 'Z' && state != 'X';
}

// Polls every 5 ms; returns true as soon as done() holds and false once the limit has passed
// without it.
template <class Done>
bool comes_true(Done done, std::chrono::milliseconds limit = 20s) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The script starts a background sleep, writes its pid and waits on it, so the version command
// never answers. Only tools_dir is set, which is why the source is "app-data".
TEST_F(ToolLocationTest, HangingVersionCommandIsKilledAndCountsAsFailed) {
    auto pid_file = root_.path() / "hang.pid";
    auto hanging = tool("tools", "yt-dlp", "sleep 1000 &\necho $! > '" + pid_file.string() + "'\nwait");
    auto environment = empty_environment();
    environment.tools_dir = hanging.parent_path();
    environment.version_time_limit = 1s;

    auto status = locate_engine(environment);
    EXPECT_EQ(status, (EngineStatus{.available = false,
                                    .path = hanging.string(),
                                    .source = "app-data",
                                    .version = std::nullopt,
                                    .error = hanging.string() + " 执行 --version 超过 1 秒没有回答",
                                    .unanswered = true}));

    std::ifstream in(pid_file);
    pid_t sleeper = 0;
    ASSERT_TRUE(in >> sleeper);
    // The sleep is a child of the script, not the script itself, so this check passes only if
    // ending the timed-out command also ends what it started.
    EXPECT_TRUE(comes_true([&] { return !runs(sleeper); }, 60s)) << "the hanging version command lives on";
}

// A yt-dlp whose "--version" answers only when the test lets it: it tells
// that it was asked (its pid in `asked`), then waits on the FIFO `release`.
class SlowEngine {
  public:
    // dir_ is declared before release_, so made() has created the folder before release_ is
    // initialised. The script writes its pid to a .tmp file and renames it, so asked() never sees
    // a half-written pid; it then blocks reading the FIFO until release() and only then prints
    // slow-1.
    explicit SlowEngine(const fs::path& dir) : dir_(made(dir)), release_(dir / "release") {
        std::ofstream(path()) << "#!/bin/sh\n"
                              << "echo $$ > '" << asked_path().string() << ".tmp'\n"
                              << "mv '" << asked_path().string() << ".tmp' '" << asked_path().string()
                              << "'\n"
                              << "read line < '" << release_.path().string() << "'\n"
                              << "echo slow-1\n";
        fs::permissions(path(), fs::perms::owner_all);
    }

    fs::path path() const { return dir_ / "yt-dlp"; }
    bool asked() const { return fs::exists(asked_path()); }
    // Returns 0 if the asked file is missing or unreadable.
    pid_t asker() const {
        pid_t pid = 0;
        std::ifstream(asked_path()) >> pid;
        return pid;
    }
    // Lets the "--version" that waits (or the next one) answer.
    void release() { release_.release(); }

  private:
    // Runs inside dir_'s initialiser so the folder exists before anything below is written into
    // it.
    static fs::path made(const fs::path& dir) {
        fs::create_directories(dir);
        return dir;
    }
    fs::path asked_path() const { return dir_ / "asked"; }
    fs::path dir_;
    // The FIFO the script reads from; its read blocks until release() is called.
    test_support::FifoHold release_;
};

// The yt-dlp the user named answers "--version" later than the search's
// limit: the search ends there, naming it, and never runs the working
// yt-dlp it would find next (it used to). Without a limit the search waits
// for the answer, and a stop ends that wait at once.
TEST_F(ToolLocationTest, ASlowVersionNeverSwapsTheEngineFoundFirst) {
    // A working yt-dlp on PATH that each of the three blocks below must never reach.
    auto next = working("p1", "yt-dlp", "path-1");
    {
        SlowEngine slow(root_.path() / "limited");
        auto environment = empty_environment();
        environment.engine_override = slow.path().string();
        environment.path_variable = next.parent_path().string();
        // release() is never called here, so the slow engine cannot answer before the 300 ms limit
        // and the search must give up on it.
        environment.version_time_limit = 300ms;
        EXPECT_EQ(locate_engine(environment),
                  (EngineStatus{.available = false,
                                .path = slow.path().string(),
                                .source = "env",
                                .version = std::nullopt,
                                .error = slow.path().string() + " 执行 --version 超过 1 秒没有回答",
                                .unanswered = true}));
    }
    {
        SlowEngine slow(root_.path() / "patient");
        auto environment = empty_environment();
        environment.engine_override = slow.path().string();
        environment.path_variable = next.parent_path().string();
        // No limit: the search has to wait for the answer however long it takes.
        environment.version_time_limit = std::nullopt;
        auto search = std::async(std::launch::async, [&] { return locate_engine(environment); });
        // Once the script has recorded its pid it is blocked on the FIFO, so a search still
        // running at this point is waiting for it.
        ASSERT_TRUE(comes_true([&] { return slow.asked(); }));
        EXPECT_EQ(search.wait_for(0s), std::future_status::timeout) << "the search waits for the answer";
        // Lets the script's read return; it then prints slow-1, which becomes the reported
        // version.
        slow.release();
        EXPECT_EQ(search.get(), (EngineStatus{.available = true,
                                              .path = slow.path().string(),
                                              .source = "env",
                                              .version = "slow-1",
                                              .error = std::nullopt}));
    }
    {
        SlowEngine slow(root_.path() / "stopped");
        std::stop_source stop;
        auto environment = empty_environment();
        environment.engine_override = slow.path().string();
        environment.path_variable = next.parent_path().string();
        environment.version_time_limit = std::nullopt;
        environment.stop = stop.get_token();
        auto search = std::async(std::launch::async, [&] { return locate_engine(environment); });
        ASSERT_TRUE(comes_true([&] { return slow.asked(); }));
        // Stop is requested only after the script is known to be blocked, so the cancel hits a
        // running version command.
        stop.request_stop();
        // Bounds the wait so a search that ignores the stop fails the test instead of hanging it.
        ASSERT_EQ(search.wait_for(20s), std::future_status::ready);
        EXPECT_EQ(search.get(), (EngineStatus{.available = false,
                                              .path = slow.path().string(),
                                              .source = "env",
                                              .version = std::nullopt,
                                              .error = slow.path().string() + " 执行 --version 时被取消",
                                              .unanswered = true}));
        // The pid the script recorded, used to check that cancelling also ended the command.
        const pid_t asker = slow.asker();
        EXPECT_TRUE(comes_true([&] { return !runs(asker); })) << "the version command is ended";
        // A search asked to stop starts no further command.
        EXPECT_EQ(ask_tool_version(next, {"--version"}, std::nullopt, stop.get_token()).version,
                  std::nullopt);
    }
}

// ---- locate_tool ---------------------------------------------------------

TEST_F(ToolLocationTest, CandidatesComeInPlaceOrderAndPathStopsAtTheFirstHit) {
    auto environment = empty_environment();
    // tools_dir and executable_dir are created but stay empty, so only the PATH folders hold
    // files.
    environment.tools_dir = folder("data/bin");
    environment.executable_dir = folder("app");
    // p0 holds nothing, p1 a folder of that name, p2 a file without execute
    // bit; p3 wins, p4 is never looked at.
    folder("p0");
    // A folder named yt-dlp must not be taken for the tool.
    folder("p1/yt-dlp");
    // Written with the stream's default mode, so the file has no execute bit.
    std::ofstream(folder("p2") / "yt-dlp") << "#!/bin/sh\n";
    // The winner is a broken script: locate_tool only lists candidates and never runs them, so
    // p3's yt-dlp is the PATH hit and p4 is left out.
    auto winner = broken("p3", "yt-dlp");
    working("p4", "yt-dlp", "1");
    // PATH entries are joined with ':' in the order the search must follow.
    environment.path_variable = (root_.path() / "p0").string() + ":" + (root_.path() / "p1").string() + ":" +
                                (root_.path() / "p2").string() + ":" + (root_.path() / "p3").string() + ":" +
                                (root_.path() / "p4").string();

    // The first two places are listed whether or not the file is there.
    EXPECT_EQ(locate_tool("yt-dlp", environment), (std::vector<ToolCandidate>{
                                                      {root_.path() / "data/bin/yt-dlp", "app-data"},
                                                      {root_.path() / "app/yt-dlp", "app-dir"},
                                                      {winner, "path"},
                                                  }));
    // With no folders and an empty PATH string there is no place to look, so the list is empty.
    EXPECT_TRUE(locate_tool("yt-dlp", empty_environment()).empty());
}

TEST_F(ToolLocationTest, WorkingDirectoryAndRelativePathEntriesAreNeverSearched) {
    // Fakes sit in cwd and cwd/bin; the working directory is then moved to cwd, so any
    // cwd-relative lookup would find one of them.
    auto planted = working("cwd/bin", "yt-dlp", "planted");
    working("cwd", "yt-dlp", "planted");
    auto previous = fs::current_path();
    fs::current_path(planted.parent_path().parent_path());

    // Empty strings, bare colons, "." and relative names all resolve into the planted files if
    // taken relative to the working directory; for example "../cwd" leads back to cwd itself.
    for (const char* path_variable : {"", ":", "::", ":/nonexistent:", ".", "./", ".:/nonexistent", "bin",
                                      "bin/", "../cwd", "../cwd/bin", "./bin:/nonexistent"}) {
        SCOPED_TRACE(path_variable);
        auto environment = empty_environment();
        environment.path_variable = path_variable;
        EXPECT_TRUE(locate_tool("yt-dlp", environment).empty());
        // With nothing found the engine search reports kEngineNotFound instead of running a
        // planted file.
        EXPECT_EQ(locate_engine(environment).error, kEngineNotFound);
    }
    // An explicit relative path names nothing either.
    for (const char* relative : {"yt-dlp", "./yt-dlp", "bin/yt-dlp"}) {
        // probe_ffmpeg is used with yt-dlp names only because they match the planted files; a
        // relative explicit path must not resolve against the working directory.
        auto status = probe_ffmpeg(std::string(relative), empty_environment());
        EXPECT_FALSE(status.available) << relative;
        EXPECT_EQ(status.version, std::nullopt) << relative;
    }
    // EXPECT failures do not leave the test, so this line runs and later tests see the old working
    // directory.
    fs::current_path(previous);
}

// ---- locate_engine -------------------------------------------------------

TEST_F(ToolLocationTest, EngineSearchFollowsTheCandidateOrder) {
    // Each flag plants one fake; env_missing points the override at a file that is never written.
    struct Places {
        bool env_missing = false;
        bool env_broken = false;
        bool env_working = false;
        bool data_broken = false;
        bool data_working = false;
        bool app_working = false;
        bool path_first_broken = false;
        bool path_second_working = false;
    };
    struct Case {
        const char* name;
        Places places;
        // EngineStatus fields in order: available, path, source, version, error.
        EngineStatus expected;  // paths relative to the temp root
    };
    const auto failed = std::string(kEngineVersionFailed);
    // "later failure is the one reported" shows that a broken override and a broken tools-dir file
    // both fall through to the next place, and the last one tried is reported; PATH differs,
    // because its first hit ends the search even when broken.
    const Case cases[] = {
        {"env first", {.env_working = true, .data_working = true}, {true, "env/yt-dlp", "env", "env-1", {}}},
        {"missing env file skipped",
         {.env_missing = true, .data_working = true},
         {true, "data/yt-dlp", "app-data", "data-1", {}}},
        {"failing env file and nothing else", {.env_broken = true}, {false, "env/yt-dlp", "env", {}, failed}},
        {"broken tools dir, working app dir",
         {.data_broken = true, .app_working = true},
         {true, "app/yt-dlp", "app-dir", "app-1", {}}},
        {"later failure is the one reported",
         {.env_broken = true, .data_broken = true},
         {false, "data/yt-dlp", "app-data", {}, failed}},
        {"first PATH copy broken, second never tried",
         {.path_first_broken = true, .path_second_working = true},
         {false, "p1/yt-dlp", "path", {}, failed}},
        {"PATH copy found", {.path_second_working = true}, {true, "p2/yt-dlp", "path", "p2-1", {}}},
        {"nothing at all", {}, {false, {}, {}, {}, std::string(kEngineNotFound)}},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh root per case keeps fakes from one case out of the next.
        TempDir case_root;
        auto place = [&](const std::string& dir) {
            fs::create_directories(case_root.path() / dir);
            return case_root.path() / dir;
        };
        auto write = [&](const std::string& dir, const std::string& body) {
            auto path = place(dir) / "yt-dlp";
            std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
            fs::permissions(path, fs::perms::owner_all);
        };
        const auto& p = c.places;
        auto environment = empty_environment();
        environment.tools_dir = place("data");
        environment.executable_dir = place("app");
        environment.path_variable = place("p1").string() + ":" + place("p2").string();
        if (p.env_missing) environment.engine_override = (case_root.path() / "env/none").string();
        if (p.env_broken || p.env_working)
            environment.engine_override = (case_root.path() / "env/yt-dlp").string();
        if (p.env_broken) write("env", "exit 1");
        if (p.env_working) write("env", "echo env-1");
        if (p.data_broken) write("data", "exit 1");
        if (p.data_working) write("data", "echo data-1");
        if (p.app_working) write("app", "echo app-1");
        if (p.path_first_broken) write("p1", "exit 1");
        if (p.path_second_working) write("p2", "echo p2-1");

        auto expected = c.expected;
        // Expected paths are written relative to the case root and made absolute here.
        if (expected.path) expected.path = (case_root.path() / *expected.path).string();
        EXPECT_EQ(locate_engine(environment), expected);
    }
}

// ---- probe_ffmpeg --------------------------------------------------------

TEST_F(ToolLocationTest, ExplicitFfmpegPathIsFinal) {
    // The override and PATH copies both work, so any result naming them would mean the explicit
    // path was not treated as final.
    auto good = working("chosen", "ffmpeg", "ffmpeg version 6.0");
    auto bad = broken("bad", "ffmpeg");
    auto environment = empty_environment();
    // A working ffmpeg elsewhere must not be used behind the setting's back.
    environment.ffmpeg_override = working("env", "ffmpeg", "env").string();
    environment.path_variable = working("path", "ffmpeg", "path").parent_path().string();

    // Builds the expected ToolStatus: name, available, path, version, note.
    auto status = [](bool available, std::string path, std::optional<std::string> version,
                     std::string_view note) {
        return ToolStatus{"ffmpeg", available, std::move(path), std::move(version), std::string(note)};
    };
    // White space around the explicit path, including a non-ASCII one at the end, is trimmed
    // before the file is checked.
    EXPECT_EQ(probe_ffmpeg(" \t" + good.string() + "\u3000", environment),
              status(true, good.string(), "ffmpeg version 6.0", kFfmpegFromSettings));
    // A broken explicit ffmpeg is reported broken; the working override and PATH copy are not
    // tried.
    EXPECT_EQ(probe_ffmpeg(bad.string(), environment), status(false, bad.string(), {}, kFfmpegSettingBroken));
    auto folder_path = good.parent_path().string();
    // A folder in place of a file counts as a missing setting, the same as a path that does not
    // exist.
    EXPECT_EQ(probe_ffmpeg(folder_path, environment), status(false, folder_path, {}, kFfmpegSettingMissing));
    auto missing = (root_.path() / "nowhere/ffmpeg").string();
    EXPECT_EQ(probe_ffmpeg(missing, environment), status(false, missing, {}, kFfmpegSettingMissing));
}

TEST_F(ToolLocationTest, FfmpegSearchWithoutExplicitPath) {
    auto env_tool = working("env", "ffmpeg", "ffmpeg version env");
    auto data_tool = working("data", "ffmpeg", "ffmpeg version data");
    auto environment = empty_environment();
    environment.tools_dir = data_tool.parent_path();

    // Blanks count as no explicit path.
    environment.ffmpeg_override = env_tool.string();
    // An absent value and a string of blanks both count as no explicit path, so the search moves
    // on to the override.
    for (std::optional<std::string> blank :
         {std::optional<std::string>(), std::optional<std::string>(" \t\u00a0")})
        EXPECT_EQ(probe_ffmpeg(blank, environment),
                  (ToolStatus{"ffmpeg", true, env_tool.string(), "ffmpeg version env", std::nullopt}));

    // A broken or missing override is skipped.
    environment.ffmpeg_override = broken("env-bad", "ffmpeg").string();
    // The broken override is passed over and the tools-dir copy is used.
    EXPECT_EQ(probe_ffmpeg(std::nullopt, environment),
              (ToolStatus{"ffmpeg", true, data_tool.string(), "ffmpeg version data", std::nullopt}));

    // With nothing anywhere the status carries kFfmpegUnavailable and no path.
    EXPECT_EQ(probe_ffmpeg(std::nullopt, empty_environment()),
              (ToolStatus{"ffmpeg", false, std::nullopt, std::nullopt, std::string(kFfmpegUnavailable)}));
}

// ---- detect_js_runtime ---------------------------------------------------

TEST_F(ToolLocationTest, ScriptRuntimesAreTriedDenoNodeBun) {
    // Each fake answers only its own version argument.
    auto runtime = [&](const std::string& place, const std::string& name, const std::string& argument,
                       const std::string& version) {
        // The fake echoes its version only when its first argument matches and exits 9 otherwise,
        // so a runtime asked with the wrong flag fails the probe.
        return tool(place, name, "[ \"$1\" = '" + argument + "' ] && echo '" + version + "' || exit 9");
    };
    struct Case {
        const char* name;
        std::vector<std::string> installed;  // of "deno", "deno-broken", "node", "bun"
        // The expected path is given as a folder name; the runtime's own name is appended below.
        ToolStatus expected;                 // path: folder name under the root
    };
    const auto explicit_note = std::string(kExplicitRuntimeNote);
    // "broken deno skipped" lists bun's folder before node's on PATH, yet node wins: runtimes are
    // tried by name in the order deno, node, bun rather than in PATH order. Only deno comes
    // without the explicit note.
    const Case cases[] = {
        {"deno wins over node", {"deno", "node"}, {"deno", true, "deno", "deno 2.1.4", std::nullopt}},
        {"node", {"node"}, {"node", true, "node", "v20.11.0", explicit_note}},
        {"only bun", {"bun"}, {"bun", true, "bun", "1.1.38", explicit_note}},
        {"broken deno skipped",
         {"deno-broken", "bun", "node"},
         {"node", true, "node", "v20.11.0", explicit_note}},
        {"none", {}, {"none", false, std::nullopt, std::nullopt, std::string(kNoRuntimeNote)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path_variable;
        for (const auto& name : c.installed) {
            fs::path file;
            if (name == "deno") file = runtime("deno", "deno", "--version", "deno 2.1.4");
            if (name == "deno-broken") file = broken("deno-broken", "deno");
            if (name == "node") file = runtime("node", "node", "-v", "v20.11.0");
            if (name == "bun") file = runtime("bun", "bun", "--version", "1.1.38");
            // Folders are joined with ':' in the order listed for the case.
            path_variable += (path_variable.empty() ? "" : ":") + file.parent_path().string();
        }
        auto environment = empty_environment();
        environment.path_variable = path_variable;
        auto expected = c.expected;
        // Turns the folder name into root/folder/runtime, the file the fake was written to.
        if (expected.path) expected.path = (root_.path() / *expected.path / expected.name).string();
        EXPECT_EQ(detect_js_runtime(environment), expected);
    }
}

// ---- the process's own environment --------------------------------------

TEST(ToolEnvironment, ReadsTheProcessAfreshOnEveryCall) {
    ::setenv("VEXA_YTDLP", "/opt/yt-dlp", 1);
    ::unsetenv("VEXA_FFMPEG");
    // The tools folder comes from the argument, the overrides from VEXA_YTDLP and VEXA_FFMPEG, the
    // executable folder from /proc/self/exe and the time limit defaults to 30 seconds.
    auto first = ToolEnvironment::from_process("/data/bin");
    EXPECT_EQ(first.tools_dir, fs::path("/data/bin")) << "the caller's tools folder";
    EXPECT_EQ(first.engine_override, "/opt/yt-dlp");
    EXPECT_EQ(first.ffmpeg_override, std::nullopt);
    EXPECT_EQ(first.executable_dir, fs::read_symlink("/proc/self/exe").parent_path());
    EXPECT_EQ(first.version_time_limit, 30s);

    ::unsetenv("VEXA_YTDLP");
    ::setenv("VEXA_FFMPEG", "/opt/ffmpeg", 1);
    // The second call sees the changed variables, so nothing is kept from the first reading; a
    // nullopt tools folder is accepted.
    auto second = ToolEnvironment::from_process(std::nullopt);
    EXPECT_EQ(second.engine_override, std::nullopt);
    EXPECT_EQ(second.ffmpeg_override, "/opt/ffmpeg");
    ::unsetenv("VEXA_FFMPEG");
}

}  // namespace
}  // namespace vexa
