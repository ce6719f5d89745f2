#include "infrastructure/engine/private_temp_dir.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

extern char** environ;

namespace vexa {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_file;

// A real `sleep` child of this test; killed and reaped when the object goes.
class Sleeper {
  public:
    Sleeper() {
        char program[] = "sleep";
        char seconds[] = "600";
        char* argv[] = {program, seconds, nullptr};
        if (::posix_spawnp(&pid_, "sleep", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    }
    ~Sleeper() { stop(); }
    Sleeper(const Sleeper&) = delete;
    Sleeper& operator=(const Sleeper&) = delete;

    pid_t pid() const { return pid_; }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
};

fs::path folder(const fs::path& base, const std::string& name, const std::string& file) {
    fs::create_directory(base / name);
    fs::permissions(base / name, fs::perms::owner_all, fs::perm_options::replace);
    write_file(base / name / file, "secret");
    return base / name;
}

TEST(PrivateTempDir, CarriesTheMarkOfItsProcessAndGoesWithTheObject) {
    TempDir base;
    ScopedEnv tmpdir("TMPDIR", base.path().string());
    auto mark = process_start_mark(::getpid());
    ASSERT_TRUE(mark);
    fs::path made;
    {
        auto dir = PrivateTempDir::create("vexa-run", "code", "message");
        ASSERT_TRUE(dir) << dir.error().message;
        made = dir->path();
        EXPECT_EQ(made.parent_path(), base.path());
        const std::string name = made.filename().string();
        EXPECT_TRUE(name.starts_with("vexa-run-" + *mark + "-")) << name;
        EXPECT_EQ(name.size(), std::string("vexa-run-").size() + mark->size() + 7);
        EXPECT_EQ(test_support::file_mode(made), 0700);
        // A folder of a running process is never taken.
        EXPECT_EQ(remove_abandoned_private_dirs(), 0u);
        EXPECT_TRUE(fs::is_directory(made));
    }
    EXPECT_FALSE(fs::exists(made));
}

TEST(PrivateTempDir, StartUpRemovesOnlyTheFoldersOfKilledProcessesOfThisUser) {
    TempDir base;
    TempDir outside;
    write_file(outside / "keep.txt", "not ours to remove");

    Sleeper killed;
    ASSERT_GT(killed.pid(), 0);
    const auto dead = process_start_mark(killed.pid());
    ASSERT_TRUE(dead);
    killed.stop();
    ASSERT_FALSE(process_start_mark(std::stol(*dead))) << "the killed child is gone";

    Sleeper running;
    ASSERT_GT(running.pid(), 0);
    const auto alive = process_start_mark(running.pid());
    ASSERT_TRUE(alive);
    // The same process id with another start time: a later process that got the id again.
    const std::string reused = *alive + "0";

    const std::vector<fs::path> removed = {
        folder(base.path(), "vexa-run-" + *dead + "-a1B2c3", "proxy.conf"),
        folder(base.path(), "vexa-cookies-" + *dead + "-Zx9Q2w", "cookies.txt"),
        folder(base.path(), "vexa-probe-" + *dead + "-q1w2e3", "proxy.conf"),
        folder(base.path(), "vexa-run-" + reused + "-r3u5ed", "proxy.conf"),
    };
    // A link inside a stale folder goes as a link; what it points at stays.
    fs::create_symlink(outside / "keep.txt", base / ("vexa-run-" + *dead + "-a1B2c3") / "link");
    fs::create_directory(base / ("vexa-cookies-" + *dead + "-Zx9Q2w") / "nested");
    write_file(base / ("vexa-cookies-" + *dead + "-Zx9Q2w") / "nested" / "cookies.txt.tmp", "x");

    std::vector<fs::path> kept = {
        folder(base.path(), "vexa-run-" + *alive + "-L1v3r1", "proxy.conf"),
        folder(base.path(), "vexa-run-" + *process_start_mark(::getpid()) + "-s3lf00", "proxy.conf"),
        // Names of another form: an older build's, another program's, a wrong suffix.
        folder(base.path(), "vexa-run-Ab12Cd", "proxy.conf"),
        folder(base.path(), "vexa-runner-" + *dead + "-a1B2c3", "x"),
        folder(base.path(), "vexa-run-" + *dead + "-toolong7", "x"),
        folder(base.path(), "vexa-run-" + *dead, "x"),
        folder(base.path(), "other-" + *dead + "-a1B2c3", "x"),
    };
    // A link with the name of a stale folder is not followed, nor is a plain file taken.
    fs::create_directory_symlink(outside.path(), base / ("vexa-run-" + *dead + "-l1nk00"));
    kept.push_back(base / ("vexa-run-" + *dead + "-l1nk00"));
    write_file(base / ("vexa-cookies-" + *dead + "-f1le00"), "x");
    kept.push_back(base / ("vexa-cookies-" + *dead + "-f1le00"));
    // Another user's folder stays whatever its name says (only root can make one).
    if (::geteuid() == 0) {
        auto theirs = folder(base.path(), "vexa-run-" + *dead + "-th31rs", "proxy.conf");
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        kept.push_back(theirs);
    }

    EXPECT_EQ(remove_abandoned_private_dirs(base.path()), removed.size());
    for (const auto& path : removed) EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
    for (const auto& path : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
    EXPECT_EQ(read_file(outside / "keep.txt"), "not ours to remove");
    EXPECT_TRUE(fs::is_symlink(base / ("vexa-run-" + *dead + "-l1nk00")));

    // Nothing is left to do a second time.
    EXPECT_EQ(remove_abandoned_private_dirs(base.path()), 0u);
    EXPECT_EQ(remove_abandoned_private_dirs(base / "absent"), 0u);
}

}  // namespace
}  // namespace vexa
