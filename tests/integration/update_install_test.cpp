/*
 * Tests installing an offered update and how start-up treats a pending-update record, on the
 * shared UpdateWorld fixture, which supplies the updates folder, the release manager, the runtime
 * and the app. UpdateInstallTest first writes an installer and registers a matching release
 * through offer_installer, then runs install_offered_update to completion and checks the exit
 * request, the record file and how the installer was started. StartupUpdateTest writes a record
 * and runs startup_app_update with given command-line arguments, capturing what it prints to
 * stderr.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "infrastructure/update/updates_dir.h"
#include "services/update/install_update.h"
#include "services/update/installer_files.h"
#include "services/update/startup_update.h"
#include "support/update_world.h"

namespace vexa {
namespace {

using json = nlohmann::json;
using test_support::read_file;
using test_support::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kVersion = "0.3.0";

// Splits on newlines; a trailing newline adds no empty entry, so "a\nb\n" gives {"a", "b"}.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Polls every 10 ms for up to 60 s. The final check also counts a file that appears right at the
// deadline.
bool wait_for_file(const std::filesystem::path& path) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return std::filesystem::exists(path);
}

class UpdateInstallTest : public test_support::UpdateWorld {
  protected:
    // Puts `content` in place as the downloaded installer of the offered release.
    void offer_installer(const std::string& content) {
        // The installer goes under updates()/<version>, the same path that install reads through
        // installer_path.
        auto folder = updates() / kVersion;
        std::filesystem::create_directories(folder);
        write_file(installer_path(folder, kVersion), content);
        UpdateInfo release;
        release.version = kVersion;
        // Size and digest come from the file just written, so the size and checksum checks pass
        // unless a test alters the release afterwards.
        release.asset = {"setup", content.size(), sha256_file(installer_path(folder, kVersion))->second,
                         endpoint() + "/x"};
        manager_->set_latest_release(release);
    }
    Result<void> install() { return runtime_.block_on(install_offered_update(app_, manager_, nullptr)); }
    std::filesystem::path record() const { return updates() / "pending-update.json"; }
};

TEST_F(UpdateInstallTest, StartsTheInstallerDetachedAndExits) {
    auto out = dir_ / "ran";
    // The script writes its arguments one per line, then fields 1, 5 and 6 of its /proc stat line
    // (pid, process group, session). It creates `ran` last, so once that file exists the other two
    // are complete.
    offer_installer("#!/bin/sh\nprintf '%s\\n' \"$@\" > " + (dir_ / "args").string() +
                    "\ncut -d' ' -f1,5,6 /proc/$$/stat > " + (dir_ / "ids").string() + "\n: > " +
                    out.string() + "\n");
    auto result = install();
    ASSERT_TRUE(result) << result.error().message;
    // A successful install asks the app to exit with code 0, before the installer has necessarily
    // finished.
    EXPECT_THAT(app_.exit_requests(), ElementsAre(0));
    ASSERT_TRUE(wait_for_file(out));

    // The expected install folder is the folder holding the running test binary.
    auto self = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_THAT(lines_of(read_file(dir_ / "args")),
                ElementsAre("/S", "/UPDATE", "/D=" + self.parent_path().string()));
    // pid, process group and session are one number: its own session, led by itself.
    auto ids = lines_of(read_file(dir_ / "ids"));
    ASSERT_EQ(ids.size(), 1u);
    std::istringstream fields(ids[0]);
    long pid = 0, group = 0, session = 0;
    fields >> pid >> group >> session;
    EXPECT_EQ(pid, group);
    EXPECT_EQ(pid, session);
    // A session other than the test's own shows the installer was started in a new session, not as
    // a plain child.
    EXPECT_NE(session, long(::getsid(0)));

    auto installer = installer_path(updates() / kVersion, kVersion).string();
    std::string text = read_file(record());
    auto stored = read_pending_update_text(text);
    ASSERT_TRUE(stored) << stored.error();
    // The record must match exactly: two-space indent and this key order. startedAt is taken from
    // the parsed record because it is a time.
    EXPECT_EQ(text, "{\n  \"version\": \"0.3.0\",\n  \"installer\": \"" + installer +
                        "\",\n  \"previousVersion\": \"0.2.1\",\n  \"startedAt\": " +
                        std::to_string(stored->started_at) + "\n}");
    struct stat info {};
    ASSERT_EQ(::stat(installer.c_str(), &info), 0);
    // The installer is left readable, writable and executable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(UpdateInstallTest, AFileTheKernelRefusesLeavesNoRecordAndKeepsRunning) {
    // Plain text with no shebang cannot be executed, so starting it fails.
    offer_installer("just some text, neither an ELF file nor a script\n");
    auto result = install();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "update_install_failed");
    EXPECT_EQ(result.error().message, "启动安装程序失败");
    EXPECT_TRUE(result.error().detail);
    EXPECT_FALSE(std::filesystem::exists(record()));
    EXPECT_TRUE(app_.exit_requests().empty());
}

// With no release offered, install fails with update_not_ready.
TEST_F(UpdateInstallTest, ChecksComeFirst) {
    auto none = install();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().code, "update_not_ready");

    offer_installer("#!/bin/sh\nexit 0\n");
    auto release = *manager_->latest_release();
    // For example, an 18-byte file against a release that claims 19 bytes; the size check reports
    // it under the checksum code.
    release.asset.size += 1;
    manager_->set_latest_release(release);
    auto short_file = install();
    ASSERT_FALSE(short_file);
    EXPECT_EQ(short_file.error().code, "update_checksum_mismatch");
    EXPECT_THAT(short_file.error().message, HasSubstr("安装包大小不符：期望"));

    std::filesystem::remove(installer_path(updates() / kVersion, kVersion));
    auto missing = install();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "安装包不存在，请重新下载");
    // None of these failures writes a record or asks to exit.
    EXPECT_FALSE(std::filesystem::exists(record()));
    EXPECT_TRUE(app_.exit_requests().empty());
}

TEST(InstallerMarker, OnlyWholeArgumentsCount) {
    // A match must be the whole argument: prefix --, / or =/, the word in any case, and the value
    // exactly 1.
    const std::pair<const char*, bool> cases[] = {
        {"--updated=1", true},   {"/updated=1", true},
        {"=/updated=1", true},   {"/UPDATED=1", true},
        {"--Updated=1", true},   {"--updated=1x", false},
        {"x--updated=1", false}, {"--updated=2", false},
        {"--updated", false},    {"", false},
    };
    for (const auto& [argument, expected] : cases)
        EXPECT_EQ(is_installer_marker(argument), expected) << argument;
}

class StartupUpdateTest : public test_support::UpdateWorld {
  protected:
    // auto_check defaults to true. The proxy is always direct.
    std::string start(std::vector<std::string> arguments, bool auto_check = true) {
        testing::internal::CaptureStderr();
        runtime_.block_on(
            startup_app_update(app_, ResolvedProxy::direct(), auto_check, std::move(arguments)));
        return testing::internal::GetCapturedStderr();
    }
    void write_record(const std::string& text) {
        std::filesystem::create_directories(updates());
        write_file(updates() / "pending-update.json", text);
    }
};

TEST_F(StartupUpdateTest, AnInstallerStartStampsTheCacheAndAsksNobody) {
    // The record's target 0.2.1 is the app's current version, so the previous update took effect.
    write_record(R"({"version":"0.2.1","installer":"/x","previousVersion":"0.2.0","startedAt":1})");
    std::string errors = start({"vexa-gui", "/UPDATED=1"});
    EXPECT_THAT(errors, HasSubstr("[update] 上次升级已生效：0.2.1"));
    EXPECT_FALSE(std::filesystem::exists(updates() / "pending-update.json"));
    auto cache = read_update_cache_text(read_file(updates() / "state.json"));
    ASSERT_TRUE(cache);
    // An installer-started launch stamps the last check time and contacts no service.
    EXPECT_TRUE(cache->last_check);
    EXPECT_TRUE(service_requests().empty());
    EXPECT_TRUE(app_.emitted().empty());
}

TEST_F(StartupUpdateTest, PendingRecords) {
    // The current version 0.2.1 is not the target 1.4.0. The record is removed and the installer
    // is kept for a retry.
    write_record(R"({"version":"1.4.0","installer":"/x","previousVersion":"0.2.1","startedAt":1})");
    std::string errors = start({"vexa-gui"}, false);
    EXPECT_THAT(errors, HasSubstr("[update] 上次升级未生效（目标 1.4.0，当前 0.2.1），安装包保留可重试"));
    EXPECT_FALSE(std::filesystem::exists(updates() / "pending-update.json"));

    // A record without startedAt is left in place and nothing is printed.
    write_record(R"({"version":"1.4.0","installer":"/x","previousVersion":"0.2.1"})");
    errors = start({"vexa-gui"}, false);
    EXPECT_EQ(errors, "");
    EXPECT_TRUE(std::filesystem::exists(updates() / "pending-update.json"));
    EXPECT_TRUE(service_requests().empty());
}

TEST_F(StartupUpdateTest, AutomaticCheckOffersANewerRelease) {
    json body{{"version", "0.3.0"},
              {"asset", {{"name", "s"}, {"size", 5}, {"sha256", std::string(64, 'a')}, {"url", "/f"}}}};
    script(json::array({json{{"status", 200}, {"body", body.dump()}}}));
    // "--updated=1x" is not a marker, so the ordinary automatic check runs.
    start({"vexa-gui", "--updated=1x"});
    auto events = app_.emitted();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, "app-update://available");
    EXPECT_EQ(events[0].payload["version"], "0.3.0");
    EXPECT_EQ(service_requests().size(), 1u);
}

}  // namespace
}  // namespace vexa
