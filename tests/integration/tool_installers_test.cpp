#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "infrastructure/install/sha256.h"
#include "services/settings/load_settings.h"
#include "services/tools/install_session.h"
#include "services/tools/tool_installs.h"
#include "support/tool_world.h"

namespace vexa {
namespace {

using nlohmann::json;
using test_support::read_file;
using test_support::ToolWorld;

const std::string kFfmpegArchive = "/ffmpeg/builds/ffmpeg-linux64-gpl.tar.xz";
const std::string kFfmpegSums = "/ffmpeg/builds/checksums.sha256";
const std::string kDenoArchive = "/denoland/deno/releases/latest/download/deno-x86_64-unknown-linux-gnu.zip";
const std::string kDenoSums = kDenoArchive + ".sha256sum";

// How each installer's release looks on the fake host.
struct Installer {
    const char* name;
    std::string archive_path;
    std::string sums_path;
    std::string archive_name;
    std::string format;
    std::string entry;  // where the tool lies in a good archive
    std::string file;   // installed name in bin
    std::string code;   // error code prefix
    bool lists_assets;  // the sums file lists every build, not just ours

    json archive(const std::string& tool_text) const {
        json entries = json::array({
            {{"name", "pkg/"}, {"type", "dir"}},
            {{"name", entry}, {"type", "symlink"}, {"link", "/bin/sh"}},
            {{"name", "pkg/README"}, {"content", "read me"}},
        });
        if (format == "tar.xz")
            entries.push_back({{"name", entry}, {"type", "hardlink"}, {"link", "pkg/README"}});
        entries.push_back({{"name", entry}, {"content", tool_text}});
        return {{"format", format}, {"entries", entries}};
    }

    json sums_for(const std::string& route) const {
        json lines = json::array();
        if (lists_assets)
            lines.push_back({{"digest", std::string(64, 'd')}, {"name", "ffmpeg-other-build.tar.xz"}});
        lines.push_back({{"of", route}, {"name", archive_name}});
        return lines;
    }

    json good_routes(const std::string& tool_text) const {
        return {{archive_path, {{"archive", archive(tool_text)}}},
                {sums_path, {{"sums", sums_for(archive_path)}}}};
    }
};

void PrintTo(const Installer& installer, std::ostream* out) { *out << installer.name; }

const Installer kFfmpeg{"ffmpeg", kFfmpegArchive,   kFfmpegSums, "ffmpeg-linux64-gpl.tar.xz",
                        "tar.xz", "pkg/bin/ffmpeg", "ffmpeg",    "ffmpeg",
                        true};
const Installer kDeno{"deno", kDenoArchive,   kDenoSums, "deno-x86_64-unknown-linux-gnu.zip",
                      "zip",  "pkg/bin/deno", "deno",    "deno",
                      false};

class ToolInstallerTest : public ::testing::TestWithParam<Installer> {
  protected:
    Result<ToolInstallResult> install(std::chrono::milliseconds read_timeout = kArchiveReadTimeout) {
        testing::internal::CaptureStderr();
        auto result = GetParam().code == "ffmpeg"
                          ? world.run(run_ffmpeg_install(world.app, *world.db, world.queue, read_timeout))
                          : world.run(run_deno_install(world.app, *world.db, world.queue, read_timeout));
        stderr_text = testing::internal::GetCapturedStderr();
        return result;
    }

    void expect_released() {
        EXPECT_FALSE(world.queue->paused());
        EXPECT_TRUE(world.take_wake());
    }

    std::filesystem::path bin() const { return world.dir / "data" / "bin"; }

    ToolWorld world;
    std::string stderr_text;
};

TEST_P(ToolInstallerTest, InstallsTheToolFromAVerifiedArchive) {
    const auto& tool = GetParam();
    world.server.set_routes(
        tool.good_routes(ToolWorld::tool_script(std::string(tool.name) + " version 9.9-fake")));
    world.write_tool(bin() / tool.file, "old build");

    auto result = install();
    ASSERT_TRUE(result) << result.error().code << ": " << result.error().detail.value_or("");
    EXPECT_EQ(result->path, (bin() / tool.file).string());
    EXPECT_EQ(result->version, std::string(tool.name) + " version 9.9-fake");
    EXPECT_EQ(test_support::file_mode(bin() / tool.file), 0755);
    EXPECT_FALSE(std::filesystem::exists(bin() / (tool.file + ".tmp")));
    EXPECT_EQ(world.server.paths_requested(), (std::vector<std::string>{tool.sums_path, tool.archive_path}));
    expect_released();

    Settings stored = world.run(load_settings(*world.db));
    if (tool.code == "ffmpeg")
        EXPECT_EQ(stored.ffmpeg_path, result->path);
    else
        EXPECT_EQ(stored.ffmpeg_path, std::nullopt);
}

TEST_P(ToolInstallerTest, ABadArchiveLeavesTheOldToolAndNoTemporaryFile) {
    const auto& tool = GetParam();
    // Text that barely compresses, so the damage lands inside the tool's data.
    std::string body;
    std::uint32_t state = 7;
    // Large enough that the reader meets the damage only after the first entries.
    for (int i = 0; i < 300000; ++i) {
        state = state * 1103515245u + 12345u;
        body.push_back("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[(state >> 16) % 62]);
    }
    json damaged = tool.archive(body);
    damaged["damage_at"] = -2000;
    struct Case {
        const char* name;
        json archive_route;
        std::string detail_prefix;
    };
    const Case cases[] = {
        {"damaged", {{"archive", damaged}}, "解压失败: "},
        {"not an archive", {{"text", "<html>not an archive</html>"}}, "读取压缩包失败: "},
        {"no tool inside",
         {{"archive",
           {{"format", tool.format}, {"entries", json::array({{{"name", "tools/x"}, {"content", "x"}}})}}}},
         "压缩包内未找到 "},
    };
    world.write_tool(bin() / tool.file, "old build");
    for (const auto& c : cases) {
        world.server.set_routes({{tool.archive_path, c.archive_route},
                                 {tool.sums_path, {{"sums", tool.sums_for(tool.archive_path)}}}});
        auto result = install();
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().code, tool.code + "_unpack_failed") << c.name;
        EXPECT_TRUE(result.error().detail.value_or("").starts_with(c.detail_prefix))
            << c.name << ": " << result.error().detail.value_or("");
        EXPECT_EQ(read_file(bin() / tool.file), ToolWorld::tool_script("old build")) << c.name;
        EXPECT_FALSE(std::filesystem::exists(bin() / (tool.file + ".tmp"))) << c.name;
        expect_released();
    }
}

TEST_P(ToolInstallerTest, AWrongOrMissingDigestStopsBeforeAnythingIsWritten) {
    const auto& tool = GetParam();
    auto routes = tool.good_routes(ToolWorld::tool_script("9.9"));
    routes[tool.sums_path] = {
        {"sums", json::array({{{"digest", sha256_hex("other")}, {"name", tool.archive_name}}})}};
    world.server.set_routes(routes);
    auto mismatch = install();
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().code, tool.code + "_checksum_mismatch");
    EXPECT_TRUE(
        mismatch.error().detail.value_or("").starts_with("expected " + sha256_hex("other") + ", got "));
    EXPECT_FALSE(std::filesystem::exists(bin()));
    expect_released();

    // A sums file naming only other builds: the archive is never asked for.
    routes[tool.sums_path] = {{"sums", json::array({{{"digest", std::string(64, 'e')}, {"name", "a.zip"}},
                                                    {{"digest", std::string(64, 'f')}, {"name", "b.zip"}}})}};
    world.server.set_routes(routes);
    auto missing = install();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, tool.code + "_checksum_missing");
    EXPECT_EQ(world.server.paths_requested(),
              (std::vector<std::string>{tool.sums_path, tool.archive_path, tool.sums_path}));
    EXPECT_FALSE(std::filesystem::exists(bin()));
    expect_released();
}

TEST_P(ToolInstallerTest, ANewToolThatDoesNotRunIsNotInstalled) {
    const auto& tool = GetParam();
    world.server.set_routes(tool.good_routes("#!/bin/sh\nexit 2\n"));
    world.write_tool(bin() / tool.file, "old build");
    auto result = install();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, tool.code + "_verify_failed");
    EXPECT_EQ(read_file(bin() / tool.file), ToolWorld::tool_script("old build"));
    EXPECT_FALSE(std::filesystem::exists(bin() / (tool.file + ".tmp")));
    expect_released();
}

TEST_P(ToolInstallerTest, ABusyQueueRefusesWithoutARequest) {
    const auto& tool = GetParam();
    world.server.set_routes(tool.good_routes(ToolWorld::tool_script("9.9")));
    {
        auto held = InstallSession::begin(world.queue);
        ASSERT_TRUE(held);
        auto result = install();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, tool.code + "_busy");
        EXPECT_TRUE(world.queue->paused()) << "the other install keeps its pause";
    }
    EXPECT_TRUE(world.server.requests().empty());
    expect_released();
}

TEST_P(ToolInstallerTest, ARunningJobRefusesWithItsNumberAndNothingIsRequested) {
    const auto& tool = GetParam();
    world.server.set_routes(tool.good_routes(ToolWorld::tool_script("9.9")));
    Job job;
    job.id = "running-job";
    job.url = "https://example.com/v";
    job.output_dir = "/tmp";
    auto control = world.queue->enter_running(job);
    ASSERT_TRUE(control);

    auto result = install();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, tool.code + "_busy");
    EXPECT_EQ(result.error().message, std::string("有 1 个任务正在运行，请等待完成或取消后再") +
                                          (tool.code == "ffmpeg" ? "下载 ffmpeg" : "下载 Deno"));
    EXPECT_EQ(result.error().detail, std::nullopt);
    EXPECT_FALSE(world.queue->paused());
    EXPECT_TRUE(world.server.requests().empty());
    EXPECT_FALSE(world.queue->install_claimed()) << "a refused install leaves the next one free to start";
    world.queue->leave_running(job.id, *control);
}

TEST(FfmpegInstall, AStoredDownloadFolderThatWasDeletedIsMadeAgain) {
    ToolWorld world;
    auto folder = world.dir / "videos" / "gone";
    world.sql("INSERT INTO settings VALUES ('downloadDir', '\"" + folder.string() + "\"', 0)");
    world.server.set_routes(kFfmpeg.good_routes(ToolWorld::tool_script("ffmpeg version 9.9-fake")));

    auto result = world.run(run_ffmpeg_install(world.app, *world.db, world.queue));
    ASSERT_TRUE(result) << result.error().code << ": " << result.error().detail.value_or("");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    Settings stored = world.run(load_settings(*world.db));
    EXPECT_EQ(stored.download_dir, folder.string());
    EXPECT_EQ(stored.ffmpeg_path, result->path);
}

// A host that stops sending in the middle of the archive fails the install
// after the read time-out (no data between two pieces), and the queue runs
// again; one that sends slowly but steadily is never cut, however long the
// whole transfer takes.
TEST_P(ToolInstallerTest, TheArchiveDownloadWaitsForDataOnlyAsLongAsTheReadTimeOut) {
    const auto& tool = GetParam();
    const std::string text = ToolWorld::tool_script(std::string(tool.name) + " version 9.9-fake");
    struct Case {
        const char* name;
        json pace;
        bool installs;
    };
    const Case cases[] = {
        {"stops mid-archive", {{"pieces", 4}, {"every", 0}, {"stall_after", 2}}, false},
        {"slow but steady, five read time-outs long", {{"pieces", 12}, {"every", 0.4}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json routes = tool.good_routes(text);
        routes[tool.archive_path]["pace"] = c.pace;
        world.server.set_routes(routes);
        const auto started = std::chrono::steady_clock::now();
        auto result = install(std::chrono::seconds(1));
        const auto took = std::chrono::steady_clock::now() - started;
        if (c.installs) {
            ASSERT_TRUE(result) << result.error().code << ": " << result.error().detail.value_or("");
            EXPECT_GE(took, std::chrono::seconds(4));
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().code, tool.code + "_download_failed");
            EXPECT_THAT(result.error().detail.value_or(""), testing::HasSubstr("read time-out"));
            EXPECT_GE(took, std::chrono::seconds(1));
            EXPECT_LT(took, std::chrono::seconds(20));
        }
        expect_released();
    }
}

INSTANTIATE_TEST_SUITE_P(Installers, ToolInstallerTest, ::testing::Values(kFfmpeg, kDeno),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexa
