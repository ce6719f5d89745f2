// Files that a removal promised to delete when their mount stopped answering
// between its look into the folder and its deletions ("任务已删除，文件将在它
// 恢复响应后删除"): the promise holds while the program runs, and across its
// quit, on the real FUSE test mount and a real database file.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "infrastructure/db/connection.h"
#include "infrastructure/db/database.h"
#include "infrastructure/db/sqlite_uri.h"
#include "infrastructure/process/run_and_capture.h"
#include "infrastructure/runtime/runtime.h"
#include "lib/dispatcher.h"
#include "lib/setup_app.h"
#include "models/job_file_record.h"
#include "services/jobs/known_files.h"
#include "services/jobs/written_file.h"
#include "stalling_mount.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test_support::FakeApp;
using test_support::StallingMount;
using test_support::TempDir;

constexpr const char* kPromise = "任务已删除，文件将在它恢复响应后删除";

// Remembers the one answer of a command.
class Answer : public CommandReply {
  public:
    void resolve(std::string json_text) override { record(true, std::move(json_text)); }
    void reject(std::string json_text) override { record(false, std::move(json_text)); }

    // The answer's text, "resolved …" or "rejected …"; the bound only keeps a
    // broken build from hanging the suite.
    std::string wait() {
        std::unique_lock lock(mutex_);
        done_.wait_for(lock, 120s, [&] { return text_.has_value(); });
        return text_.value_or("(no answer)");
    }

  private:
    void record(bool resolved, std::string text) {
        {
            std::lock_guard lock(mutex_);
            text_ = (resolved ? "resolved " : "rejected ") + text;
        }
        done_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable done_;
    std::optional<std::string> text_;
};

// Two completed jobs on the mount, each with its recorded file and what is
// known of it, and a file of no job beside them; then the database is closed
// as at a quit.
class OwedDeletions : public ::testing::Test {
  protected:
    OwedDeletions() {
        if (!mount_.mounted()) return;
        fs::create_directories(folder());
        test_support::write_file(file("first"), "the first job's video");
        test_support::write_file(file("second"), "the second job's video");
        test_support::write_file(file("stranger"), "no job's file");
        Runtime runtime;
        auto db = runtime.block_on(open_database(database()));
        if (!db) throw std::runtime_error("open_database failed");
        store_completed(runtime, *db, "first");
        store_completed(runtime, *db, "second");
        // The start looks for no update: nothing here answers.
        auto quiet = runtime.block_on(db->run([](Connection& c) {
            return c.execute(
                "INSERT INTO settings (key, value, updated_at) VALUES ('autoCheckUpdate', 'false', 1)");
        }));
        if (!quiet) throw std::runtime_error("storing a setting failed");
        db->close();
    }

    fs::path folder() const { return mount_.path() / "done"; }
    fs::path file(const std::string& name) const { return folder() / (name + ".mp4"); }
    fs::path data() const { return dir_ / "data"; }
    fs::path database() const { return data() / "vexa-gui.db"; }

    // A completed job "job-<name>" that recorded its file as the runner does.
    void store_completed(Runtime& runtime, DbPool db, const std::string& name) {
        auto recorded = record_written_file(file(name).string());
        if (!recorded || !recorded->identity) throw std::runtime_error("no identity of " + name);
        recorded_[name] = recorded->path;
        JobFileRecord files;
        files.video = "example:" + name;
        files.add_output(*recorded);
        auto stored = runtime.block_on(db.run(
            [](Connection& c, const std::string& id, const std::string& folder, const std::string& path,
               const std::string& record) {
                return c.execute(
                    "INSERT INTO jobs (id, url, preset, output_dir, status, created_at, finished_at, "
                    "output_path, output_files) VALUES (?, ?, 'best', ?, 'completed', 1, 2, ?, ?)",
                    {id, "https://example.org/" + id, folder, path, record});
            },
            "job-" + name, folder().string(), recorded->path, serialize_job_file_record(files)));
        if (!stored) throw std::runtime_error("storing job-" + name + " failed");
        auto remembered =
            runtime.block_on(remember_file(db, recorded->path, *files.video, *recorded->identity));
        if (!remembered) throw std::runtime_error("remembering " + name + " failed");
    }

    // Swaps the second job's file for another file under its name, behind the
    // mount's back (a file made since on the share).
    void replace_second() const {
        const fs::path behind = dir_ / "share" / "backing" / "done" / "second.mp4";
        fs::remove(behind);
        test_support::write_file(behind, "a newer file under the second job's name");
    }

    // What the database file holds, read with a connection of its own.
    std::vector<std::string> owed() const {
        auto connection = Connection::open(ConnectionOptions{sqlite_file_uri(database())});
        if (!connection) return {"(cannot open the database)"};
        auto rows = connection->fetch_all("SELECT job_id FROM owed_deletions ORDER BY job_id");
        if (!rows) return {"(" + rows.error().detail.value_or(rows.error().message) + ")"};
        std::vector<std::string> ids;
        for (const auto& row : *rows) ids.push_back(row.text("job_id").value_or("?"));
        return ids;
    }
    bool known(const fs::path& path) const {
        auto connection = Connection::open(ConnectionOptions{sqlite_file_uri(database())});
        if (!connection) return false;
        auto row = connection->fetch_optional("SELECT path FROM known_files WHERE kind = 'file' AND path = ?",
                                              {path.string()});
        return row && *row;
    }

    // Waits until nothing is owed any more.
    bool wait_until_nothing_owed() const {
        for (int i = 0; i < 1200; ++i) {
            if (owed().empty()) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // Every recorded file's end: the first job's file is gone and forgotten;
    // the file under the second job's name, made since, and the stranger stay.
    void expect_only_the_recorded_file_gone() const {
        EXPECT_FALSE(fs::exists(file("first")));
        EXPECT_FALSE(known(recorded_.at("first"))) << "a deleted file is still known to hold its video";
        EXPECT_EQ(test_support::read_file(file("second")), "a newer file under the second job's name");
        EXPECT_EQ(test_support::read_file(file("stranger")), "no job's file");
    }

    TempDir dir_{"vexa-owed"};
    // The program as started in the test; it ends after the mount, so that
    // no work of it is left waiting on a hung mount.
    Runtime runtime_;
    FakeApp app_{runtime_};
    StallingMount mount_{dir_ / "share"};
    std::map<std::string, std::string> recorded_;  // name: the recorded path
};

TEST_F(OwedDeletions, WhileTheProgramRunsTheyAreDoneOnceTheMountAnswersAndWhatWentIsForgotten) {
    if (!mount_.mounted()) GTEST_SKIP() << "stalling_fs could not mount (needs /dev/fuse and root)";
    app_.set_app_data_dir(data());
    ASSERT_TRUE(setup_app(app_));

    // The mount lists and reads, but no longer deletes.
    mount_.hang_in("unlink");
    auto answer = std::make_shared<Answer>();
    ASSERT_TRUE(dispatch_command(app_, CommandRequest{"clear_finished", {{"deleteFiles", true}}, answer}));
    const std::string answered = answer->wait();
    EXPECT_TRUE(answered.starts_with("rejected ")) << answered;
    EXPECT_NE(answered.find(kPromise), std::string::npos) << answered;
    EXPECT_EQ(owed(), (std::vector<std::string>{"job-first", "job-second"}));
    EXPECT_TRUE(known(recorded_.at("first")));
    replace_second();

    mount_.answer();
    ASSERT_TRUE(wait_until_nothing_owed()) << "still owed: " << owed().size();
    expect_only_the_recorded_file_gone();
}

TEST_F(OwedDeletions, AQuitBeforeTheMountAnswersLeavesThemToTheNextStartWhichDoesThemOnceItAnswers) {
    if (!mount_.mounted()) GTEST_SKIP() << "stalling_fs could not mount (needs /dev/fuse and root)";
    // The program removes both jobs with their files, and quits before the
    // mount deletes anything.
    mount_.hang_in("unlink");
    ProcessLaunch launch;
    launch.program = VEXA_REMOVAL_HOST;
    launch.args = {data().string(), "clear_finished", R"({"deleteFiles":true})"};
    auto run = run_and_capture(launch, 180s);
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_TRUE(run->status.success()) << run->stderr_bytes;
    EXPECT_TRUE(run->stdout_bytes.starts_with("rejected ")) << run->stdout_bytes;
    EXPECT_NE(run->stdout_bytes.find(kPromise), std::string::npos) << run->stdout_bytes;

    // What is owed is in the database file; the quit cut the deletion short.
    EXPECT_EQ(owed(), (std::vector<std::string>{"job-first", "job-second"}));
    mount_.answer();
    ASSERT_TRUE(fs::exists(file("first")));
    replace_second();

    // The next start comes while the mount hangs, and does not wait for it.
    mount_.hang();
    app_.set_app_data_dir(data());
    auto started = std::async(std::launch::async, [&] { return setup_app(app_); });
    const bool returned = started.wait_for(60s) == std::future_status::ready;
    if (!returned) mount_.answer();  // lets the start end, and the test with it
    ASSERT_TRUE(returned) << "the start waited for the hung mount";
    ASSERT_TRUE(started.get());
    // The start's deletion gives up on the mount, which is then known not to answer.
    bool gave_up = false;
    for (int i = 0; i < 1200 && !gave_up; ++i) {
        gave_up = runtime_.hanging_places().find(folder().string()).has_value();
        if (!gave_up) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(gave_up) << "the start's deletion never gave up on the hung mount";
    EXPECT_EQ(owed(), (std::vector<std::string>{"job-first", "job-second"}));
    EXPECT_TRUE(fs::exists(dir_ / "share" / "backing" / "done" / "first.mp4"));

    mount_.answer();
    ASSERT_TRUE(wait_until_nothing_owed()) << "still owed: " << owed().size();
    expect_only_the_recorded_file_gone();
}

}  // namespace
}  // namespace vexa
