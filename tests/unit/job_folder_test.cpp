// The job's folder as a start opens it: an existing folder is opened as it
// is, a missing one is made first, and a folder refused leaves nothing made.
#include "services/download/job_folder.h"

#include <gtest/gtest.h>
#include <linux/limits.h>

#include <filesystem>
#include <string>

#include "infrastructure/fs/new_folders.h"
#include "support/temp_dir.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

struct FolderCase {
    const char* name;
    const char* folder;   // below the test's folder
    const char* real;     // where it lies once opened, below the test's folder; "" when refused
    const char* refusal;  // what the detail says when refused
};

class JobFolderTest : public ::testing::TestWithParam<FolderCase> {
  protected:
    // a/      an existing folder
    // link -> a
    // file    a plain file
    JobFolderTest() {
        fs::create_directories(dir_ / "a");
        fs::create_directory_symlink(dir_ / "a", dir_ / "link");
        test_support::write_file(dir_ / "file", "x");
    }

    TempDir dir_{"vexa-job-folder"};
};

TEST_P(JobFolderTest, OpensWhatIsThereMakesWhatIsMissingAndLeavesNothingWhenRefused) {
    const FolderCase& c = GetParam();
    const std::string path = (dir_ / c.folder).string();
    auto opened = open_job_folder(path);
    if (*c.real) {
        ASSERT_TRUE(opened) << opened.error().message << ": " << opened.error().detail.value_or("");
        EXPECT_EQ(opened->real, (dir_ / c.real).string());
        EXPECT_TRUE(opened->fd);
        EXPECT_TRUE(fs::is_directory(dir_ / c.real));
    } else {
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().message, "下载目录不可用");
        EXPECT_NE(opened.error().detail.value_or("").find(c.refusal), std::string::npos)
            << opened.error().detail.value_or("");
        EXPECT_EQ(test_support::read_file(dir_ / "file"), "x");
    }
    // Nothing but the folder asked for came into being.
    std::size_t entries = 0;
    for (auto it = fs::recursive_directory_iterator(dir_.path()); it != fs::recursive_directory_iterator();
         ++it)
        ++entries;
    const std::size_t made_levels = std::string(c.name) == "missing_nested" ? 2 : 0;
    EXPECT_EQ(entries, 3 + made_levels);
}

INSTANTIATE_TEST_SUITE_P(Folders, JobFolderTest,
                         ::testing::Values(FolderCase{"existing", "a", "a", ""},
                                           FolderCase{"through_a_link", "link", "a", ""},
                                           FolderCase{"missing_nested", "a/b/c", "a/b/c", ""},
                                           FolderCase{"a_file_of_that_name", "file", "", "Not a directory"},
                                           FolderCase{"below_a_file", "file/b/c", "", "Not a directory"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder made for the start and then refused, because where it lies through
// a link leaves no room for a file's name, is taken away again.
TEST(JobFolder, AFolderMadeAndThenRefusedIsTakenAwayAgain) {
    TempDir dir("vexa-job-folder");
    const std::string deep = test_support::folder_of_length(dir.path(), PATH_MAX - NAME_MAX - 40);
    fs::create_directories(deep);
    fs::create_directory_symlink(deep, dir / "short");

    auto opened = open_job_folder((dir / "short" / std::string(60, 'n')).string());

    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, "下载目录路径过长，请换一个较短的目录");
    EXPECT_TRUE(fs::is_empty(deep));
}

// The quick answer for a folder that is there changes nothing of what the
// walk answers: a link to a folder is one, a file is not, and nothing is made.
TEST(MakeFolders, AnExistingFolderMakesNothingAndAFileIsNoFolder) {
    TempDir dir("vexa-make-folders");
    fs::create_directories(dir / "a");
    fs::create_directory_symlink(dir / "a", dir / "link");
    test_support::write_file(dir / "file", "x");

    for (const char* there : {"a", "link"}) {
        auto made = make_folders((dir / there).string());
        ASSERT_TRUE(made) << there;
        EXPECT_TRUE(made->folders().empty()) << there;
    }
    auto file = make_folders((dir / "file").string());
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), std::make_error_code(std::errc::not_a_directory));
    auto fresh = make_folders((dir / "a" / "b" / "c").string());
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->folders(),
              (std::vector<std::string>{(dir / "a" / "b").string(), (dir / "a" / "b" / "c").string()}));
}

}  // namespace
}  // namespace vexa
