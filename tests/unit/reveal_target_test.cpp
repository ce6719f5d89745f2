/*
 * Builds a scratch tree under the temp directory, named by process id, and checks how
 * reveal_target classifies each path. Regular files are selected as files and directories open as
 * folders. Missing, dangling or empty paths give the path_missing error.
 */
#include "services/reveal/reveal_target.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace vexa {
namespace {

TEST(RevealTargetTest, FilesAreSelectedAndEverythingElseOpensAsAFolder) {
    auto root = std::filesystem::temp_directory_path() / ("vexa-reveal-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "with blanks");
    std::ofstream(root / "clip.mp4") << "x";
    std::filesystem::create_symlink(root / "clip.mp4", root / "link-to-file");
    // The link target gone is never created, so this link dangles.
    std::filesystem::create_symlink(root / "gone", root / "dangling");

    struct Case {
        std::filesystem::path path;
        std::optional<RevealKind> expected;  // nothing: path_missing
    };
    const Case cases[] = {
        {root / "clip.mp4", RevealKind::file},
        {root / "link-to-file", RevealKind::file},
        {root / "with blanks", RevealKind::folder},
        {root, RevealKind::folder},
        {root / "missing.mp4", std::nullopt},
        {root / "dangling", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        // Links are followed: a link to a file counts as a file, and a link to nothing counts as
        // missing.
        auto kind = reveal_target(c.path.string());
        if (c.expected) {
            ASSERT_TRUE(kind.has_value());
            EXPECT_EQ(*kind, *c.expected);
        } else {
            ASSERT_FALSE(kind.has_value());
            EXPECT_EQ(kind.error(), (AppError{"path_missing", "文件或目录不存在", std::nullopt}));
        }
    }
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace vexa
