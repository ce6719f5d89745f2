/*
 * Tests StagedToolFile, which writes a tool as "<name>.tmp" beside its target, lets its version be
 * queried there, then moves it over the target. The order used is create, write, finish,
 * query_version, replace_target. A staged file never replaced is gone once the object leaves
 * scope. A directory at the temporary name makes create fail and is left in place.
 * is_system_owned_dir is checked on a table of paths.
 */
#include "infrastructure/install/staged_tool_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace vexa {
namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// The script echoes the version whatever its arguments, so query_version("--version") reads it
// back.
std::string tool_script(const std::string& version) { return "#!/bin/sh\necho '" + version + "'\n"; }

TEST(StagedToolFile, ReplacesTheOldToolInOneRename) {
    TempDir dir;
    write_file(dir / "yt-dlp", tool_script("old"));
    ::chmod((dir / "yt-dlp").c_str(), 0755);
    // A leftover link under the temporary name must not lead the write elsewhere.
    write_file(dir / "victim", "keep me");
    // A symlink at the temporary name points at victim; afterwards victim must still read "keep
    // me".
    std::filesystem::create_symlink(dir / "victim", dir / "yt-dlp.tmp");

    {
        auto staged = StagedToolFile::create(dir.path(), "yt-dlp");
        ASSERT_TRUE(staged) << staged.error();
        EXPECT_EQ(staged->path(), dir / "yt-dlp.tmp");
        ASSERT_TRUE(staged->write(tool_script("2025.01.15")));
        ASSERT_TRUE(staged->finish());
        EXPECT_EQ(read_file(dir / "yt-dlp"), tool_script("old")) << "the old tool stays until the rename";
        EXPECT_EQ(staged->query_version("--version").version, "2025.01.15");
        ASSERT_TRUE(staged->replace_target());
    }
    EXPECT_EQ(read_file(dir / "yt-dlp"), tool_script("2025.01.15"));
    EXPECT_EQ(test_support::file_mode(dir / "yt-dlp"), 0755);
    EXPECT_FALSE(std::filesystem::exists(dir / "yt-dlp.tmp"));
    EXPECT_EQ(read_file(dir / "victim"), "keep me");
}

TEST(StagedToolFile, AbandonedFileIsRemovedAndAFolderInTheWayRefusesTheWrite) {
    TempDir dir;
    {
        auto staged = StagedToolFile::create(dir.path(), "deno");
        ASSERT_TRUE(staged);
        ASSERT_TRUE(staged->write("#!/bin/sh\nexit 3\n"));
        ASSERT_TRUE(staged->finish());
        // The script exits 3 with no output, so no version is found.
        EXPECT_EQ(staged->query_version("--version").version, std::nullopt);
    }
    // The scope ended without replace_target, so the temporary file must be gone.
    EXPECT_FALSE(std::filesystem::exists(dir / "deno.tmp"));

    std::filesystem::create_directories(dir / "ffmpeg.tmp" / "inside");
    auto blocked = StagedToolFile::create(dir.path(), "ffmpeg");
    ASSERT_FALSE(blocked);
    EXPECT_FALSE(blocked.error().empty());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "ffmpeg.tmp" / "inside")) << "the folder is left alone";
}

TEST(StagedToolFile, SystemFoldersAreNeverWrittenInto) {
    struct Case {
        const char* dir;
        bool system;
    };
    // "/usrlocal" shares only a text prefix with "/usr" and is expected not to count as a system
    // folder.
    const Case cases[] = {
        {"/usr/bin", true},  {"/usr/local/bin", true}, {"/bin", true},          {"/usr/lib/vexa-gui", true},
        {"/snap/bin", true}, {"/opt/vexa-gui", false}, {"/home/u/apps", false}, {"/usrlocal", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_system_owned_dir(c.dir), c.system) << c.dir;
}

}  // namespace
}  // namespace vexa
