/*
 * Drives download_offered_installer against a scripted file server, covering resumed, restarted,
 * verified and failed installer downloads. The fixture writes a 300 KiB installer with a fixed
 * byte pattern, records its sha256, and has the manager offer it as release 0.3.0. Scripted
 * answers serve that file with the digest as a quoted ETag, and extra keys shape each answer
 * (dropping the connection, delaying, or starting a range elsewhere). The tests then inspect the
 * requests' Range headers, the partial and final installer files, the emitted progress events, and
 * whether the manager's download flag was lowered.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "services/update/download_installer.h"
#include "services/update/installer_files.h"
#include "stalling_mount.h"
#include "support/update_world.h"

namespace vexa {
namespace {

using json = nlohmann::json;
using test_support::read_file;
using test_support::write_file;
using ::testing::HasSubstr;

// 300 KiB, which is 307200 bytes; the drop point of 100000 used below falls well inside it.
constexpr std::size_t kSize = 300 * 1024;
constexpr const char* kVersion = "0.3.0";

class UpdateDownloadTest : public test_support::UpdateWorld {
  protected:
    UpdateDownloadTest() {
        std::string body(kSize, '\0');
        // (i*13+5)%253 gives a non-uniform byte pattern, so a misplaced or repeated range changes
        // the digest.
        for (std::size_t i = 0; i < kSize; ++i) body[i] = char((i * 13 + 5) % 253);
        write_file(source(), body);
        digest_ = sha256_file(source())->second;
        UpdateInfo release;
        release.version = kVersion;
        release.asset = {"vexa-gui-setup", kSize, digest_, endpoint() + "/files/setup"};
        manager_->set_latest_release(release);
    }

    std::filesystem::path source() const { return dir_ / "installer.bin"; }
    std::filesystem::path folder() const { return updates() / kVersion; }
    std::filesystem::path partial() const { return partial_installer_path(folder(), kVersion); }
    // Every answer serves the same source file with the digest as a quoted ETag; extra keys
    // replace or add to these, as drop_after, delay_ms, range_start and answer_delay_ms do in the
    // tests.
    json file_answer(json extra = json::object()) const {
        json answer{{"file", source().string()}, {"etag", "\"" + digest_ + "\""}};
        answer.update(extra);
        return answer;
    }
    Result<UpdateDownloadResult> download() {
        return runtime_.block_on(download_offered_installer(app_, manager_, ResolvedProxy::direct()));
    }
    // Collects the downloaded figure of each emitted event, checking that each one is a progress
    // event for the full size; it reads every event emitted so far, not just those of the latest
    // download.
    std::vector<std::uint64_t> progress() const {
        std::vector<std::uint64_t> figures;
        for (const auto& event : app_.emitted()) {
            EXPECT_EQ(event.event, "app-update://progress");
            EXPECT_EQ(event.payload["total"], kSize);
            figures.push_back(event.payload["downloaded"].get<std::uint64_t>());
        }
        return figures;
    }
    // Puts bytes at the partial-file path as if an earlier download had stopped there.
    void write_partial(const std::string& bytes) {
        std::filesystem::create_directories(folder());
        write_file(partial(), bytes);
    }

    std::string digest_;
};

// The first answer drops after 100000 bytes; the second request must resume with Range
// bytes=100000- and an If-Range equal to the ETag, and the joined file must match the digest.
TEST_F(UpdateDownloadTest, ADroppedConnectionResumesWithRangeAndEndsVerified) {
    script(json::array({file_answer({{"drop_after", 100000}}), file_answer()}));
    testing::internal::CaptureStderr();
    auto result = download();
    std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->path, installer_path(folder(), kVersion).string());
    EXPECT_EQ(sha256_file(result->path)->second, digest_);
    EXPECT_FALSE(std::filesystem::exists(partial()));
    // The interruption is logged to stderr, which is why stderr was captured around the download.
    EXPECT_THAT(errors, HasSubstr("[update] 下载中断，将尝试续传："));
    EXPECT_EQ(manager_->last_download(), *result);

    auto requests = service_requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0]["headers"].contains("Range"));
    EXPECT_EQ(requests[1]["headers"]["Range"], "bytes=100000-");
    EXPECT_EQ(requests[1]["headers"]["If-Range"], "\"" + digest_ + "\"");

    auto figures = progress();
    ASSERT_GE(figures.size(), 3u);
    EXPECT_EQ(figures.front(), 0u);
    EXPECT_EQ(figures.back(), kSize);
    // The second attempt's first report is the resume offset.
    auto resumed = std::find(figures.begin(), figures.end(), 100000u);
    EXPECT_NE(resumed, figures.end());
    EXPECT_TRUE(std::is_sorted(figures.begin(), figures.end()));

    // Done once: the next call answers without asking anyone.
    auto again = download();
    ASSERT_TRUE(again);
    EXPECT_EQ(service_requests().size(), 2u);
}

// A partial that already holds all 307200 bytes makes the first request ask for bytes=307200-;
// after that answer, the download starts over without a Range header.
TEST_F(UpdateDownloadTest, ACompletePartialGets416AndStartsAgain) {
    write_partial(read_file(source()));
    script(json::array({file_answer()}));
    auto result = download();
    ASSERT_TRUE(result) << result.error().message;
    auto requests = service_requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["headers"]["Range"], "bytes=" + std::to_string(kSize) + "-");
    EXPECT_FALSE(requests[1]["headers"].contains("Range"));
}

// A partial longer than the asset cannot be a prefix of it, so it is dropped and the only request
// asks for the whole file.
TEST_F(UpdateDownloadTest, APartialLongerThanTheAssetIsDroppedBeforeAsking) {
    write_partial(read_file(source()) + "tail");
    script(json::array({file_answer()}));
    auto result = download();
    ASSERT_TRUE(result) << result.error().message;
    auto requests = service_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0]["headers"].contains("Range"));
}

// The range answer starts at 0 while 5000 bytes are held, which does not fit the partial, so the
// second request fetches from the start and the result must still verify.
TEST_F(UpdateDownloadTest, ARangeAnswerAtTheWrongOffsetStartsAfresh) {
    write_partial(read_file(source()).substr(0, 5000));
    script(json::array({file_answer({{"range_start", 0}}), file_answer()}));
    auto result = download();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(sha256_file(result->path)->second, digest_);
    auto requests = service_requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[1]["headers"].contains("Range"));
}

// The offered digest becomes 64 'a's, which the served file never matches; all three attempts fail
// verification, the error names the actual digest, and neither the partial nor the installer
// remains.
TEST_F(UpdateDownloadTest, ADigestMismatchFailsAfterThreeAttempts) {
    auto release = *manager_->latest_release();
    release.asset.sha256 = std::string(64, 'a');
    manager_->set_latest_release(release);
    script(json::array({file_answer()}));
    auto result = download();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "update_download_failed");
    EXPECT_EQ(result.error().message, "安装包下载失败：sha256 不符：" + digest_);
    EXPECT_EQ(result.error().detail, "地址：" + release.asset.url);
    EXPECT_EQ(service_requests().size(), 3u);
    EXPECT_FALSE(std::filesystem::exists(partial()));
    EXPECT_FALSE(std::filesystem::exists(installer_path(folder(), kVersion)));
    EXPECT_FALSE(manager_->download_active());
}

TEST_F(UpdateDownloadTest, ProgressIsReportedAtMostEveryQuarterSecond) {
    script(json::array({file_answer({{"delay_ms", 15}})}));
    auto started = std::chrono::steady_clock::now();
    auto result = download();
    auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    ASSERT_TRUE(result) << result.error().message;
    // The slowed answer must last at least 750 ms so that several 250 ms intervals fall within the
    // download.
    ASSERT_GE(took, std::chrono::milliseconds(750));
    // One at the start, one after the rename, and the rest 250 ms apart.
    EXPECT_LE(progress().size(), std::size_t(took / kProgressInterval) + 3);
    EXPECT_GE(progress().size(), 3u);
}

// Each refusal leaves no file and no active flag: a 404 fails after one request, a redirect to
// plain http reaches nothing, a held claim makes the download busy, and with no offered release it
// is not ready.
TEST_F(UpdateDownloadTest, RefusalsLeaveNothingBehind) {
    script(json::array({json{{"status", 404}}}));
    auto missing = download();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "下载安装包失败：HTTP 404 Not Found");
    EXPECT_EQ(service_requests().size(), 1u);

    script(json::array({json{{"status", 302},
                             {"headers", json::array({json::array({"Location", plain_origin() + "/x"})})}}}));
    auto downgraded = download();
    ASSERT_FALSE(downgraded);
    EXPECT_EQ(downgraded.error().message, "安装包下载被重定向到非 HTTPS 地址，已拒绝");
    EXPECT_TRUE(plain_requests().empty());

    {
        // While this claim is held, the manager's flag stays set, so the download is refused as
        // busy; leaving the block releases the claim.
        auto claim = manager_->claim_download();
        ASSERT_TRUE(claim);
        auto busy = download();
        ASSERT_FALSE(busy);
        EXPECT_EQ(busy.error().code, "update_busy");
    }
    EXPECT_FALSE(manager_->download_active());
    manager_->set_latest_release(std::nullopt);
    auto not_ready = download();
    ASSERT_FALSE(not_ready);
    EXPECT_EQ(not_ready.error().code, "update_not_ready");
}

TEST_F(UpdateDownloadTest, APartialFileThatCannotBeOpenedOrCreatedFailsWithItsStep) {
    // The partial file is gone when the rest of it arrives: it is not made
    // again, since its start would be missing.
    write_partial(read_file(source()).substr(0, 5000));
    // answer_delay_ms holds the answer back for 1500 ms, leaving time to delete the partial after
    // the request arrives but before the first bytes do.
    script(json::array({file_answer({{"answer_delay_ms", 1500}})}));
    auto pending = std::async(std::launch::async, [&] { return download(); });
    // Polls up to 500 times at 20 ms intervals, about 10 s, for the request to reach the service.
    for (int i = 0; i < 500 && service_requests().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(service_requests().size(), 1u);
    std::filesystem::remove(partial());
    auto vanished = pending.get();
    ASSERT_FALSE(vanished);
    EXPECT_EQ(vanished.error().code, "update_download_failed");
    EXPECT_EQ(vanished.error().message, "打开下载临时文件失败");
    EXPECT_THAT(vanished.error().detail.value_or(""), HasSubstr("No such file or directory"));

    // A partial path taken by a folder cannot be created.
    std::filesystem::create_directories(partial() / "taken");
    script(json::array({file_answer()}));
    auto blocked = download();
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().message, "创建下载临时文件失败");
    EXPECT_THAT(blocked.error().detail.value_or(""), HasSubstr("Is a directory"));
}

TEST_F(UpdateDownloadTest, AnInstallerThatCannotBeFlushedOrClosedFails) {
    // The installer folder on a share that loses what was written: its fsync,
    // or the flush that every close makes, answers EIO.
    test_support::StallingMount share(dir_ / "share", folder());
    if (!share.mounted()) GTEST_SKIP() << "stalling_fs could not mount (needs /dev/fuse and root)";
    // Each call is failed in turn, and both are reported as the same flushing step.
    for (std::string call : {"fsync", "flush"}) {
        SCOPED_TRACE(call);
        share.fail(call);
        script(json::array({file_answer()}));
        std::size_t asked = service_requests().size();
        auto lost = download();
        ASSERT_FALSE(lost);
        EXPECT_EQ(lost.error().code, "update_download_failed");
        EXPECT_EQ(lost.error().message, "刷新安装包失败");
        EXPECT_THAT(lost.error().detail.value_or(""), HasSubstr("Input/output error"));
        // Exactly one new request: an EIO while flushing does not lead to another attempt.
        EXPECT_EQ(service_requests().size(), asked + 1) << "a failed flush is not tried again";
        EXPECT_FALSE(std::filesystem::exists(installer_path(folder(), kVersion)));
        EXPECT_FALSE(manager_->download_active());

        // Once the share writes again, the next download ends verified.
        share.pass();
        script(json::array({file_answer(), file_answer()}));
        auto again = download();
        ASSERT_TRUE(again) << again.error().message;
        EXPECT_EQ(read_file(again->path), read_file(source()));
        std::filesystem::remove(again->path);
    }
}

// The exception thrown from emit escapes the download, yet the flag must still be lowered so that
// the next call can run to completion.
TEST_F(UpdateDownloadTest, AThrownExceptionLiftsTheDownloadFlag) {
    script(json::array({file_answer()}));
    app_.throw_on_emit(true);
    EXPECT_ANY_THROW(download());
    EXPECT_FALSE(manager_->download_active());

    app_.throw_on_emit(false);
    auto again = download();
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(read_file(again->path), read_file(source()));
}

// Among complete installers, the two highest versions stay, ranked so that 1.10.0 is above 1.2.0,
// along with the offered 0.9.0; 1.0.0 and the pre-release 1.2.0-beta.1 are removed, while old
// (which has no installer) and 2.0.0 (which holds only a partial) are kept.
TEST(PruneUpdateDirs, KeepsTheTwoHighestAndWhatIsOffered) {
    test_support::TempDir dir{"vexa-prune"};
    for (const char* version : {"1.0.0", "1.2.0", "1.10.0", "1.2.0-beta.1", "0.9.0"}) {
        std::filesystem::create_directories(dir / version);
        write_file(installer_path(dir / version, version), "x");
    }
    std::filesystem::create_directories(dir / "old");
    std::filesystem::create_directories(dir / "2.0.0");
    write_file(partial_installer_path(dir / "2.0.0", "2.0.0"), "x");
    prune_update_dirs(dir.path(), {"0.9.0"});
    for (const char* kept : {"1.10.0", "1.2.0", "0.9.0", "old", "2.0.0"})
        EXPECT_TRUE(std::filesystem::exists(dir / kept)) << kept;
    for (const char* gone : {"1.0.0", "1.2.0-beta.1"})
        EXPECT_FALSE(std::filesystem::exists(dir / gone)) << gone;
}

}  // namespace
}  // namespace vexa
