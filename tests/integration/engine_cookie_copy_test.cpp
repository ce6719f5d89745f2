/*
 * Checks that PrivateCookieFile::copy_of copies a cookie file into a fresh owner-only directory,
 * so the engine can rewrite the copy while the user's file stays as it was. The directory is gone
 * once the scope holding the copy, and the object it was moved into, has ended. A missing source
 * still gives a place for a file, while a directory or a FIFO is refused with a cookies_failed
 * error. A leading tilde is expanded from HOME.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "infrastructure/engine/private_cookie_file.h"
#include "infrastructure/fs/home_dir.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vexa {
namespace {

using test_support::read_file;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_file;

TEST(PrivateCookieFile, IsAPrivateCopyThatGoesAwayWithTheRun) {
    TempDir dir;
    const std::string cookies = "# Netscape HTTP Cookie File\n.example.org\tTRUE\t/\tFALSE\t0\tid\tabc\n";
    write_file(dir / "cookies.txt", cookies);

    std::filesystem::path copy_path;
    std::filesystem::path copy_dir;
    {
        auto copy = PrivateCookieFile::copy_of(dir / "cookies.txt");
        ASSERT_TRUE(copy) << copy.error().message;
        copy_path = copy->path();
        copy_dir = copy_path.parent_path();
        EXPECT_NE(copy_path, dir / "cookies.txt");
        EXPECT_EQ(read_file(copy_path), cookies);
        // Mode 0600 on the file and 0700 on its directory leave the cookies open to the current
        // user alone.
        EXPECT_EQ(test_support::file_mode(copy_path), 0600);
        EXPECT_EQ(test_support::file_mode(copy_dir), 0700);

        // What the engine writes into the copy never reaches the user's file.
        write_file(copy_path, "# rewritten\n");
        EXPECT_EQ(read_file(dir / "cookies.txt"), cookies);

        // Moving hands the same path to the new object and leaves the file in place, so cleanup
        // happens only when the scope closes.
        PrivateCookieFile moved = std::move(*copy);
        EXPECT_EQ(moved.path(), copy_path);
        EXPECT_TRUE(std::filesystem::exists(copy_path));
    }
    EXPECT_FALSE(std::filesystem::exists(copy_dir));
}

TEST(PrivateCookieFile, MissingSourceGivesAnEmptyPlaceAndUnreadableOneFails) {
    TempDir dir;
    {
        auto copy = PrivateCookieFile::copy_of(dir / "absent.txt");
        ASSERT_TRUE(copy);
        // A missing source is not an error: the caller still gets a path inside a created
        // directory, with no file there yet.
        EXPECT_FALSE(std::filesystem::exists(copy->path()));
        EXPECT_TRUE(std::filesystem::is_directory(copy->path().parent_path()));
    }
    // What is not a regular file is refused at once; a FIFO with no writer
    // would otherwise hold the reader for good.
    std::filesystem::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (const char* name : {"folder", "fifo"}) {
        auto refused = PrivateCookieFile::copy_of(dir / name);
        ASSERT_FALSE(refused) << name;
        EXPECT_EQ(refused.error().code, "cookies_failed") << name;
        EXPECT_EQ(refused.error().message, "无法读取 Cookie 文件") << name;
        EXPECT_NE(refused.error().detail.value_or("").find("not a regular file"), std::string::npos) << name;
    }
}

TEST(PrivateCookieFile, ExpandsTheHomeFolder) {
    TempDir home;
    ScopedEnv env("HOME", home.path().string());
    write_file(home / "c.txt", "x");
    auto copy = PrivateCookieFile::copy_of("~/c.txt");
    ASSERT_TRUE(copy);
    EXPECT_EQ(read_file(copy->path()), "x");
    // Only a leading tilde is expanded. One in the middle of a path is kept as written.
    EXPECT_EQ(expand_home("~"), home.path());
    EXPECT_EQ(expand_home("a/~/b"), "a/~/b");
}

}  // namespace
}  // namespace vexa
