#include "infrastructure/fs/private_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using test_support::file_mode;
using test_support::TempDir;

TEST(PrivatePaths, DirectoriesAreMadeOrBroughtTo0700) {
    TempDir dir{"vexa-private"};
    const ::mode_t old_mask = ::umask(0);  // a lax umask must not leak into the modes
    auto made = ensure_private_directory(dir / "a" / "b");
    ::umask(old_mask);
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_EQ(file_mode(dir / "a"), 0700);
    EXPECT_EQ(file_mode(dir / "a" / "b"), 0700);

    struct Case {
        fs::perms before;
        int after;
    };
    for (auto [before, after] : {Case{fs::perms(0755), 0700}, Case{fs::perms(0777), 0700},
                                 Case{fs::perms(0700), 0700}, Case{fs::perms(0500), 0500}}) {
        fs::permissions(dir / "a", before, fs::perm_options::replace);
        ASSERT_TRUE(ensure_private_directory(dir / "a"));
        EXPECT_EQ(file_mode(dir / "a"), after) << static_cast<int>(before);
    }
}

TEST(PrivatePaths, AFileInPlaceOfTheDirectoryIsAnError) {
    TempDir dir{"vexa-private"};
    test_support::write_file(dir / "blocker", "x");
    for (const fs::path& path : {dir / "blocker", dir / "blocker" / "nested"}) {
        auto made = ensure_private_directory(path);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().code, std::errc::not_a_directory) << made.error().text();
    }
}

TEST(PrivatePaths, FilesAreBroughtTo0600AndMissingOnesIgnored) {
    TempDir dir{"vexa-private"};
    test_support::write_file(dir / "db", "x");
    for (auto [before, after] :
         {std::pair{0644, 0600}, std::pair{0666, 0600}, std::pair{0600, 0600}, std::pair{0400, 0400}}) {
        fs::permissions(dir / "db", fs::perms(before), fs::perm_options::replace);
        ASSERT_TRUE(tighten_private_file(dir / "db"));
        EXPECT_EQ(file_mode(dir / "db"), after) << before;
    }
    EXPECT_TRUE(tighten_private_file(dir / "missing"));
    fs::permissions(dir.path(), fs::perms(0755), fs::perm_options::replace);
    ASSERT_TRUE(tighten_private_file(dir.path())) << "a directory is not a file to tighten";
    EXPECT_EQ(file_mode(dir.path()), 0755);
}

}  // namespace
}  // namespace vexa
