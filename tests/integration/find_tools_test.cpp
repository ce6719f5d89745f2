/*
 * Checks the tool lookups three ways. First, find_tools and find_engine_and_runtime, run on the
 * download blocking pool and driven to completion with block_on, must give what locate_engine,
 * probe_ffmpeg and detect_js_runtime give when called one by one. Second, the three lookups must
 * really overlap. Third, run_side_by_side must let every function end before it rethrows. Each
 * case builds fake tools as shell scripts under its own folder of a temporary root and points a
 * ToolEnvironment at them.
 */
#include "infrastructure/tools/find_tools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "infrastructure/runtime/runtime.h"
#include "infrastructure/runtime/side_by_side.h"
#include "infrastructure/tools/detect_js_runtime.h"
#include "infrastructure/tools/locate_engine.h"
#include "infrastructure/tools/probe_ffmpeg.h"
#include "support/temp_dir.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::TempDir;

// Fake tools are shell scripts; each case gets folders of its own.
class FindToolsTest : public ::testing::Test {
  protected:
    // Writes `body` after a shell line into folder/name, creating the folder first, and returns
    // the script's path.
    fs::path tool(const fs::path& folder, const std::string& name, const std::string& body) {
        fs::create_directories(folder);
        auto path = folder / name;
        {
            // The stream lives in its own scope so the file is flushed and closed before its
            // permissions change and before any finder runs it.
            std::ofstream out(path);
            out << "#!/bin/sh\n" << body << "\n";
        }
        // owner_all gives the owner read, write and execute, so the finders can run the script.
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    // The argument is the worker count, as HangingWork's setup passes it; the lookups themselves
    // go to the pool from runtime_.blocking.
    Runtime runtime_{1};
    TempDir root_;
};

// The lookups side by side answer what the same finders answer one after the
// other, found, broken or missing.
TEST_F(FindToolsTest, SideBySideAnswersWhatOneAfterAnotherAnswers) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> tools_dir;  // name, script body
        std::vector<std::pair<std::string, std::string>> on_path;
        bool engine_override_missing = false;
        std::optional<std::string> ffmpeg_setting;  // relative to the case's folder
    };
    // The scripts exit nonzero, kill themselves, print only to stderr, or answer only to node's
    // -v. The test asserts only that both ways agree, whatever each finder makes of them.
    const Case cases[] = {
        {"all three found",
         {{"yt-dlp", "echo 2023.03.04"},
          {"ffmpeg", "echo 'ffmpeg version 5.1'"},
          {"deno", "echo 'deno 2.1.4'"}},
         {},
         false,
         std::nullopt},
        {"engine broken, ffmpeg missing, node on PATH",
         {{"yt-dlp", "exit 1"}},
         {{"node", "[ \"$1\" = -v ] && echo v20.11.0 || exit 9"}},
         false,
         std::nullopt},
        {"nothing anywhere", {}, {}, true, std::nullopt},
        {"ffmpeg setting missing, broken deno before bun",
         {{"yt-dlp", "echo 2024.01.01"}, {"ffmpeg", "echo 'ffmpeg version 6'"}, {"deno", "exit 3"}},
         {{"bun", "echo 1.1.38"}},
         false,
         "gone/ffmpeg"},
        {"every tool fails its version command",
         {{"yt-dlp", "kill -KILL $$"}, {"ffmpeg", "exit 2"}, {"deno", "exit 1"}, {"node", "echo v1 >&2"}},
         {{"bun", "exit 1"}},
         false,
         "data/ffmpeg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's name becomes its folder, so no two cases share scripts.
        fs::path folder = root_.path() / c.name;
        ToolEnvironment environment;
        environment.version_time_limit = 10s;
        environment.tools_dir = folder / "data";
        // Created even when the case puts nothing there, so the finders see an empty folder rather
        // than a missing one.
        fs::create_directories(*environment.tools_dir);
        for (const auto& [name, body] : c.tools_dir) tool(folder / "data", name, body);
        // PATH is this one folder, which exists only when the case puts a tool on it, so nothing
        // from the real PATH is found.
        environment.path_variable = (folder / "path").string();
        for (const auto& [name, body] : c.on_path) tool(folder / "path", name, body);
        // Points the engine override at a file that never exists.
        if (c.engine_override_missing) environment.engine_override = (folder / "none/yt-dlp").string();
        std::optional<std::string> ffmpeg_setting;
        // Made absolute under the case's folder: "gone/ffmpeg" never exists, while "data/ffmpeg"
        // is the fake ffmpeg written into tools_dir.
        if (c.ffmpeg_setting) ffmpeg_setting = (folder / *c.ffmpeg_setting).string();

        // The direct calls run first and in order, giving the reference each combined lookup is
        // compared against.
        FoundTools one_by_one{locate_engine(environment), probe_ffmpeg(ffmpeg_setting, environment),
                              detect_js_runtime(environment)};
        FoundTools together = runtime_.block_on(
            find_tools(runtime_.blocking(BlockingKind::download), ffmpeg_setting, environment));
        EXPECT_EQ(together.engine, one_by_one.engine);
        EXPECT_EQ(together.ffmpeg, one_by_one.ffmpeg);
        EXPECT_EQ(together.js_runtime, one_by_one.js_runtime);

        // The same comparison without ffmpeg, whose lookup this call does not make.
        FoundEngine engine_only = runtime_.block_on(
            find_engine_and_runtime(runtime_.blocking(BlockingKind::download), environment));
        EXPECT_EQ(engine_only.engine, one_by_one.engine);
        EXPECT_EQ(engine_only.js_runtime, one_by_one.js_runtime);
    }
}

// Each fake tool leaves a mark and answers only once it sees the marks of the
// other two: one after the other, the first would give up and count as
// broken.
TEST_F(FindToolsTest, TheThreeLookupsOverlap) {
    fs::path marks = root_.path() / "marks";
    fs::create_directories(marks);
    // Each script touches its mark, then checks for all three marks up to 400 times, 0.05 s apart
    // (about 20 s), before exiting 1.
    auto meeting = [&](const std::string& me, const std::string& version) {
        return "touch '" + (marks / me).string() + "'\n" + "i=0\n" + "while [ $i -lt 400 ]; do\n" +
               "  [ -e '" + (marks / "yt-dlp").string() + "' ] && [ -e '" + (marks / "ffmpeg").string() +
               "' ] && [ -e '" + (marks / "deno").string() + "' ] && { echo '" + version + "'; exit 0; }\n" +
               "  sleep 0.05; i=$((i+1))\n" + "done\n" + "exit 1";
    };
    fs::path data = root_.path() / "data";
    tool(data, "yt-dlp", meeting("yt-dlp", "2023.03.04"));
    tool(data, "ffmpeg", meeting("ffmpeg", "ffmpeg version 5.1"));
    tool(data, "deno", meeting("deno", "deno 2.1.4"));
    ToolEnvironment environment;
    // Longer than the scripts' own 20 s wait, so a lookup that ran alone ends through its own exit
    // 1 and shows as a wrong version.
    environment.version_time_limit = 60s;
    environment.tools_dir = data;

    FoundTools found =
        runtime_.block_on(find_tools(runtime_.blocking(BlockingKind::download), std::nullopt, environment));
    EXPECT_EQ(found.engine.version, "2023.03.04");
    EXPECT_EQ(found.ffmpeg.version, "ffmpeg version 5.1");
    EXPECT_EQ(found.js_runtime.version, "deno 2.1.4");
}

// A function that throws does not cut the others short; its exception comes
// out once all have ended, and the first in the given order wins.
TEST_F(FindToolsTest, AThrowingFunctionLetsTheOthersFinish) {
    // Atomic because slow sets it on a pool thread while the test thread reads it.
    std::atomic<bool> others_done{false};
    auto slow = [&] {
        std::this_thread::sleep_for(50ms);
        others_done = true;
        return 7;
    };
    auto first = []() -> int { throw std::runtime_error("first"); };
    auto second = []() -> std::string { throw std::runtime_error("second"); };
    auto task = [&]() -> asio::awaitable<std::string> {
        try {
            // slow sleeps 50 ms. Had the throw of `first` ended the wait early, others_done would
            // still be false at the check below.
            co_await run_side_by_side(runtime_.blocking(BlockingKind::download), slow, first, second);
        } catch (const std::runtime_error& error) {
            co_return error.what();
        }
        co_return "nothing thrown";
    };
    // Both first and second throw; "first" comes out because it precedes `second` in the argument
    // list.
    EXPECT_EQ(runtime_.block_on(task()), "first");
    EXPECT_TRUE(others_done);

    auto values = [&]() -> asio::awaitable<std::tuple<int, std::string>> {
        co_return co_await run_side_by_side(
            runtime_.blocking(BlockingKind::download), [] { return 1; }, [] { return std::string("two"); });
    };
    // Results come back as a tuple in the order the functions were given.
    EXPECT_EQ(runtime_.block_on(values()), std::make_tuple(1, std::string("two")));
}

}  // namespace
}  // namespace vexa
