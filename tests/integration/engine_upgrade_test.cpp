/*
 * Drives run_engine_upgrade through ToolWorld, whose local server publishes a release asset and a
 * SHA-256 sums file. A download must match its line in the sums file and answer --version before
 * it is installed. It goes beside the program when an engine already lives there and into the data
 * directory's bin otherwise, falling back to bin when the program folder cannot take the file. An
 * invalid tag, a running job or another install is refused before any request, and every test but
 * the running-job one ends with the queue running and the scheduler woken. A last test shows tool
 * commands look up their registered states before reading their arguments.
 */
#include <gtest/gtest.h>

#include "commands/env_commands.h"
#include "infrastructure/install/sha256.h"
#include "services/tools/install_session.h"
#include "services/tools/tool_installs.h"
#include "support/tool_world.h"

namespace vexa {
namespace {

using nlohmann::json;
using test_support::read_file;
using test_support::ToolWorld;

const std::string kTag = "2025.01.15";
const std::string kAssetPath = "/yt-dlp/yt-dlp/releases/download/2025.01.15/yt-dlp_linux";
const std::string kSumsPath = "/yt-dlp/yt-dlp/releases/download/2025.01.15/SHA2-256SUMS";

class EngineUpgradeTest : public ::testing::Test {
  protected:
    // Both the engine found now and the copy beside the program report the older version, so the
    // upgrade finds an engine in the program folder and a previous version to report.
    void SetUp() override {
        world.write_tool(world.dir / "old-engine", "2024.12.06");
        world.write_tool(program_dir / "yt-dlp", "2024.12.06");
    }

    // A release whose asset is `tool` and whose sums file has `sums` lines.
    void publish(const std::string& tool, json sums) {
        world.server.set_routes({{kAssetPath, {{"text", tool}}}, {kSumsPath, {{"sums", std::move(sums)}}}});
    }
    // Only the yt-dlp_linux line matches the asset. The neighbouring names carry digests of
    // nothing served, so choosing a line by a near name would fail the check.
    void publish_good(const std::string& version = kTag) {
        publish(ToolWorld::tool_script(version),
                json::array({{{"digest", std::string(64, 'a')}, {"name", "yt-dlp"}},
                             {{"of", kAssetPath}, {"name", "yt-dlp_linux"}},
                             {{"digest", std::string(64, 'b')}, {"name", "yt-dlp.exe"}}}));
    }

    // Runs one upgrade with standard error captured, installing beside program_dir unless another
    // directory is given.
    Result<EngineUpgradeResult> upgrade(std::string tag = kTag,
                                        std::optional<std::filesystem::path> executable_dir = std::nullopt) {
        testing::internal::CaptureStderr();
        auto result = world.run(run_engine_upgrade(world.app, *world.db, world.queue, std::move(tag),
                                                   executable_dir ? executable_dir : program_dir));
        stderr_text = testing::internal::GetCapturedStderr();
        return result;
    }

    // Every install ends with the queue running again and the scheduler woken.
    void expect_released() {
        EXPECT_FALSE(world.queue->paused());
        EXPECT_TRUE(world.take_wake());
        // Recorded so TearDown does not check again. The running-job test sets the flag itself
        // because it never paused the queue.
        released_checked = true;
    }
    void TearDown() override {
        if (!released_checked) expect_released();
    }

    ToolWorld world;
    std::filesystem::path program_dir = world.dir / "program";
    std::filesystem::path bin_dir = world.dir / "data" / "bin";
    std::string stderr_text;
    bool released_checked = false;
};

TEST_F(EngineUpgradeTest, AGoodReleaseReplacesTheEngineBesideTheProgram) {
    publish_good();
    world.write_tool(bin_dir / "yt-dlp", "2023.03.04");  // a stale copy that would hide the new engine

    // The stale copy in bin would be found in place of the new engine, so a good upgrade must
    // remove it.
    auto result = upgrade();
    ASSERT_TRUE(result) << result.error().code << " " << result.error().detail.value_or("");
    EXPECT_EQ(result->path, (program_dir / "yt-dlp").string());
    EXPECT_EQ(result->version, kTag);
    EXPECT_EQ(result->target, "install-dir");
    EXPECT_EQ(result->previous_version, "2024.12.06");
    EXPECT_EQ(read_file(program_dir / "yt-dlp"), ToolWorld::tool_script(kTag));
    EXPECT_EQ(test_support::file_mode(program_dir / "yt-dlp"), 0755);
    // The stale bin copy is gone, and neither the temporary file nor the write-test file remains
    // beside the program.
    EXPECT_FALSE(std::filesystem::exists(bin_dir / "yt-dlp"));
    EXPECT_FALSE(std::filesystem::exists(program_dir / "yt-dlp.tmp"));
    EXPECT_FALSE(std::filesystem::exists(program_dir / ".vexa-engine-write-test"));
    EXPECT_EQ(stderr_text, "");
    // The asset is requested first and then the sums file, each once.
    EXPECT_EQ(world.server.paths_requested(), (std::vector<std::string>{kAssetPath, kSumsPath}));
}

TEST_F(EngineUpgradeTest, WithoutAnEngineBesideTheProgramItGoesToTheDataDirectory) {
    // Upper-case digest and a "*" before the name, among other assets.
    publish(ToolWorld::tool_script(kTag),
            json::array({{{"digest", std::string(64, 'c')}, {"name", "yt-dlp_linux.zip"}},
                         {{"of", kAssetPath}, {"name", "yt-dlp_linux"}, {"upper", true}, {"star", true}}}));
    // With no engine beside the program, the target becomes the data directory.
    std::filesystem::remove(program_dir / "yt-dlp");

    auto result = upgrade();
    ASSERT_TRUE(result) << result.error().code << " " << result.error().detail.value_or("");
    EXPECT_EQ(result->target, "app-data");
    EXPECT_EQ(result->path, (bin_dir / "yt-dlp").string());
    EXPECT_EQ(read_file(bin_dir / "yt-dlp"), ToolWorld::tool_script(kTag));
    EXPECT_FALSE(std::filesystem::exists(program_dir / "yt-dlp"));
}

TEST_F(EngineUpgradeTest, AChecksumProblemWritesNothing) {
    struct Case {
        const char* name;
        json sums;
        std::string code;
    };
    // A sums file naming only yt-dlp and yt-dlp_linux.zip gives engine_checksum_missing, which
    // shows the asset name must match exactly. A wrong digest for yt-dlp_linux gives
    // engine_checksum_mismatch.
    const Case cases[] = {
        {"no line for the asset",
         json::array(
             {{{"of", kAssetPath}, {"name", "yt-dlp"}}, {{"of", kAssetPath}, {"name", "yt-dlp_linux.zip"}}}),
         "engine_checksum_missing"},
        {"digest mismatch", json::array({{{"digest", sha256_hex("other")}, {"name", "yt-dlp_linux"}}}),
         "engine_checksum_mismatch"},
    };
    for (const auto& c : cases) {
        publish(ToolWorld::tool_script(kTag), c.sums);
        auto result = upgrade();
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().code, c.code) << c.name;
        EXPECT_EQ(read_file(program_dir / "yt-dlp"), ToolWorld::tool_script("2024.12.06")) << c.name;
        // Nothing is written: the old engine is intact, and the bin directory was not even
        // created.
        EXPECT_FALSE(std::filesystem::exists(bin_dir)) << c.name;
        EXPECT_FALSE(std::filesystem::exists(program_dir / "yt-dlp.tmp")) << c.name;
        expect_released();
    }
    // The routes still hold the last case, the mismatch, so this run checks its message and a
    // detail naming the expected and actual digests.
    auto mismatch = upgrade();
    ASSERT_FALSE(mismatch);
    expect_released();
    EXPECT_EQ(mismatch.error().message, "下载的引擎校验失败，已中止升级，旧版本保持不变");
    EXPECT_EQ(mismatch.error().detail,
              "expected " + sha256_hex("other") + ", got " + sha256_hex(ToolWorld::tool_script(kTag)));
}

TEST_F(EngineUpgradeTest, AnEngineThatDoesNotRunIsRefusedInBothPlaces) {
    // The asset passes its checksum but exits with status 1, so it is refused in the program
    // folder, tried again in the data directory, and refused there too.
    publish("#!/bin/sh\nexit 1\n", json::array({{{"of", kAssetPath}, {"name", "yt-dlp_linux"}}}));
    auto result = upgrade();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "engine_upgrade_write");
    const std::string line = "下载的引擎无法执行 --version，可能被安全软件拦截或不完整";
    // Both refusals are joined by a newline in the detail, while standard error logs only the one
    // fallback.
    EXPECT_EQ(result.error().detail, line + "\n" + line);
    EXPECT_EQ(stderr_text, "[engine] install to app dir failed, falling back to app data: " + line + "\n");
    EXPECT_EQ(read_file(program_dir / "yt-dlp"), ToolWorld::tool_script("2024.12.06"));
    EXPECT_FALSE(std::filesystem::exists(program_dir / "yt-dlp.tmp"));
    EXPECT_FALSE(std::filesystem::exists(bin_dir / "yt-dlp.tmp"));
    EXPECT_FALSE(std::filesystem::exists(bin_dir / "yt-dlp"));
}

TEST_F(EngineUpgradeTest, AProgramFolderThatCannotTakeTheFileFallsBackToTheDataDirectory) {
    publish_good();
    // As root no permission blocks the write; a folder under the temporary name does.
    std::filesystem::create_directories(program_dir / "yt-dlp.tmp" / "keep");

    // The directory occupying yt-dlp.tmp makes the temporary write fail in the program folder. The
    // install lands in bin, and the blocking directory is left untouched.
    auto result = upgrade();
    ASSERT_TRUE(result) << result.error().code << " " << result.error().detail.value_or("");
    EXPECT_EQ(result->target, "app-data");
    EXPECT_EQ(result->path, (bin_dir / "yt-dlp").string());
    EXPECT_TRUE(stderr_text.starts_with(
        "[engine] install to app dir failed, falling back to app data: 写入临时文件失败: "))
        << stderr_text;
    EXPECT_EQ(read_file(bin_dir / "yt-dlp"), ToolWorld::tool_script(kTag));
    EXPECT_EQ(read_file(program_dir / "yt-dlp"), ToolWorld::tool_script("2024.12.06"));
    EXPECT_TRUE(std::filesystem::is_directory(program_dir / "yt-dlp.tmp" / "keep"));
}

TEST_F(EngineUpgradeTest, ARedirectToPlainHttpIsNeverFollowed) {
    publish_good();
    // The asset route redirects to a plain-http address, and the sums list that address's route,
    // so only refusing the redirect can make the download fail.
    auto routes = json{
        {kAssetPath, {{"status", 302}, {"headers", {{"Location", "{http}/yt-dlp_linux"}}}, {"text", ""}}},
        {"/yt-dlp_linux", {{"text", ToolWorld::tool_script(kTag)}}},
        {kSumsPath, {{"sums", json::array({{{"of", "/yt-dlp_linux"}, {"name", "yt-dlp_linux"}}})}}},
    };
    world.server.set_routes(routes);

    auto result = upgrade();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "engine_upgrade_failed");
    EXPECT_EQ(result.error().message, "下载引擎文件 yt-dlp_linux 失败，请检查网络或代理设置");
    // No request reached the plain-http side at all.
    EXPECT_TRUE(world.server.paths_requested("http").empty());
    EXPECT_EQ(read_file(program_dir / "yt-dlp"), ToolWorld::tool_script("2024.12.06"));
}

TEST_F(EngineUpgradeTest, InvalidTagsAreRefusedBeforeAnyRequest) {
    publish_good();
    // An empty tag, a dot, two dots, a slash, a space and a 65-character tag are all refused
    // before a tag goes into a download path.
    for (const std::string& tag :
         std::vector<std::string>{"", ".", "..", "2025/01", "2025 01", std::string(65, '1')}) {
        auto result = upgrade(tag);
        ASSERT_FALSE(result) << tag;
        EXPECT_EQ(result.error().code, "engine_upgrade_invalid_tag") << tag;
        EXPECT_EQ(result.error().detail, tag);
        expect_released();
    }
    // No request was made across all the refused tags.
    EXPECT_TRUE(world.server.requests().empty());
}

TEST_F(EngineUpgradeTest, ARunningJobRefusesEvenAnInvalidTag) {
    publish_good();
    Job job;
    job.id = "running-job";
    // With a job counted as running, the upgrade refuses before the tag is even validated and
    // never pauses the queue.
    auto control = world.queue->enter_running(job);
    ASSERT_TRUE(control);
    auto result = upgrade("..");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "engine_busy");
    EXPECT_EQ(result.error().message, "有 1 个任务正在运行，请等待完成或取消后再升级引擎");
    EXPECT_FALSE(world.queue->paused());
    EXPECT_TRUE(world.server.requests().empty());
    // The running slot is released with the control value that enter_running returned.
    world.queue->leave_running(job.id, *control);
    released_checked = true;  // never paused, so nothing to lift
}

TEST_F(EngineUpgradeTest, AnotherInstallInProgressRefusesAndKeepsItsPause) {
    publish_good();
    {
        // held keeps another install session open. The upgrade must refuse without lifting the
        // pause held owns.
        auto held = InstallSession::begin(world.queue);
        ASSERT_TRUE(held);
        auto result = upgrade();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, "engine_busy");
        EXPECT_EQ(result.error().message, "正在安装其他工具，请等待完成后再升级引擎");
        EXPECT_TRUE(world.queue->paused());
    }
    EXPECT_TRUE(world.server.requests().empty());
    // Once held is destroyed, the queue runs again and the scheduler is woken.
    expect_released();
}

}  // namespace
}  // namespace vexa

namespace vexa {
namespace {

// The commands take their shared states, then their arguments, before any work.
TEST(ToolCommands, TakeStatesThenArguments) {
    Runtime runtime;
    test_support::FakeApp app{runtime};
    // Runs a command on the fake app and returns its rejection value, or empty JSON if the command
    // succeeded against expectation.
    auto rejection = [&](auto command, nlohmann::ordered_json args) {
        auto answer = runtime.block_on(command(app, std::move(args)));
        EXPECT_FALSE(answer);
        return answer ? nlohmann::ordered_json() : answer.error().value;
    };
    const auto empty = nlohmann::ordered_json::object();
    // With no state registered, each command names db first, whether its arguments are good, empty
    // or incomplete.
    EXPECT_EQ(rejection(check_engine_update_command, empty),
              "state `db` is not registered for command `check_engine_update`");
    EXPECT_EQ(rejection(upgrade_engine_command, {{"tag", "1"}}),
              "state `db` is not registered for command `upgrade_engine`");
    EXPECT_EQ(rejection(install_ffmpeg_command, empty),
              "state `db` is not registered for command `install_ffmpeg`");
    EXPECT_EQ(rejection(install_deno_command, empty),
              "state `db` is not registered for command `install_deno`");

    test_support::TempDir dir{"vexa-tool-commands"};
    auto pool = runtime.block_on(open_database(dir / "vexa-gui.db"));
    ASSERT_TRUE(pool);
    app.state().set_db(*pool);
    // Once db is present, commands that need a queue name queue next.
    EXPECT_EQ(rejection(install_deno_command, empty),
              "state `queue` is not registered for command `install_deno`");
    EXPECT_EQ(rejection(upgrade_engine_command, {{"tag", "1"}}),
              "state `queue` is not registered for command `upgrade_engine`");
    app.state().set_queue(std::make_shared<JobQueue>(*pool, runtime.executor(), 2));
    // Only with both states present are arguments checked. A missing tag and a numeric tag are
    // both refused under invalid args `tag`, the second compared by prefix alone.
    EXPECT_EQ(
        rejection(upgrade_engine_command, empty),
        "invalid args `tag` for command `upgrade_engine`: command upgrade_engine missing required key tag");
    EXPECT_EQ(
        rejection(upgrade_engine_command, {{"tag", 5}}).get<std::string>().rfind("invalid args `tag`", 0),
        0u);
}

}  // namespace
}  // namespace vexa
