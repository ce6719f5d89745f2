// The user's folders file (user-dirs.dirs, which names the download folder)
// in a config folder on a mount that stops answering: it is read once, at
// start-up, within its limit, and no settings read waits on it afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "hanging_work.h"
#include "services/settings/download_dir.h"
#include "services/settings/learn_download_dir.h"
#include "stalling_mount.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using test_support::ScopedEnv;
using test_support::StallingMount;

class UserFoldersOnAHungMount : public hanging_work::HangingWork {
  protected:
    UserFoldersOnAHungMount() : HangingWork({.workers = 2}) {}
    void TearDown() override { remember_default_download_dir(std::nullopt); }

    StallingMount config_{dir_ / "config-share"};
    ScopedEnv home_{"HOME", (dir_ / "home").string()};
    ScopedEnv config_home_{"XDG_CONFIG_HOME", config_.path().string()};
};

// Read while the mount answers, the folder the file names is the default,
// and settings reads go on answering it while the mount hangs.
TEST_F(UserFoldersOnAHungMount, AFolderReadAtStartUpServesEveryLaterRead) {
    if (!config_.mounted()) GTEST_SKIP() << "stalling_fs could not mount (needs /dev/fuse and root)";
    test_support::write_file(config_.path() / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n");
    runtime_.block_on(learn_default_download_dir(runtime_, 5s));
    config_.hang();

    for (int i = 0; i < 8; ++i) {
        auto read = timed("get_settings", ordered_json::object(), 20s);
        ASSERT_TRUE(read.answer->resolved()) << read.answer->value();
        EXPECT_EQ(read.answer->value().value("downloadDir", ""), (dir_ / "home" / "下载").string());
        EXPECT_LT(read.took, kPathAnswerLimit) << "a settings read waited on the config folder";
    }
    expect_reads_answer();
}

// The mount hangs before the start: the read gives up at its limit, the
// default is ~/Downloads, and no later read waits on the mount.
TEST_F(UserFoldersOnAHungMount, AFileThatDoesNotAnswerAtStartUpLeavesTheHomeDownloads) {
    if (!config_.mounted()) GTEST_SKIP() << "stalling_fs could not mount (needs /dev/fuse and root)";
    test_support::write_file(config_.path() / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n");
    config_.hang();
    const auto began = std::chrono::steady_clock::now();
    runtime_.block_on(learn_default_download_dir(runtime_, 1s));
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);

    for (int i = 0; i < 8; ++i) {
        auto read = timed("get_settings", ordered_json::object(), 20s);
        ASSERT_TRUE(read.answer->resolved()) << read.answer->value();
        EXPECT_EQ(read.answer->value().value("downloadDir", ""), (dir_ / "home" / "Downloads").string());
        EXPECT_LT(read.took, kPathAnswerLimit) << "a settings read waited on the config folder";
    }
    expect_reads_answer();
    config_.answer();
}

}  // namespace
}  // namespace vexa
