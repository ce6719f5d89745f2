/*
 * Checks, for each of ten job states against each of six job commands, the error the command
 * answers, the row it leaves, the one event it emits and whether the job's file survives. kCases
 * holds the expected Outcome per state, and outcome_of picks the column, folding each
 * deleteFile(s) variant onto its plain command. For every pair, reset empties the jobs table and
 * marks where new events start, arrange builds the row, run issues the command, and the test
 * compares the row before and after. A single QueueWorld serves all sixty pairs, so each pair must
 * leave the running set as it found it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "services/jobs/job_actions.h"
#include "support/queue_world.h"

namespace vexa {
namespace {

using test_support::QueueWorld;
using test_support::write_file;

// The six commands under test; the *_with_file(s) members differ from their plain ones only in the
// delete flag that run passes on.
enum class Command { cancel, retry, remove, remove_with_file, clear, clear_with_files };

// Gives the command's readable name for SCOPED_TRACE, so a failing pair shows which call and which
// flag value it used.
const char* command_name(Command command) {
    switch (command) {
        case Command::cancel:
            return "cancel_job";
        case Command::retry:
            return "retry_job";
        case Command::remove:
            return "remove_job(deleteFile=false)";
        case Command::remove_with_file:
            return "remove_job(deleteFile=true)";
        case Command::clear:
            return "clear_finished(deleteFiles=false)";
        case Command::clear_with_files:
            return "clear_finished(deleteFiles=true)";
    }
    // Reached only for a value outside the enum, since the switch returns for every named member.
    return "?";
}

// Compared as text against the expected row, so it must never equal a real status name.
constexpr const char* kGone = "(none)";
constexpr const char* kNoEvent = "";
constexpr const char* kOk = "";

// What one command does to one job: the error code it answers (empty: a
// value), the job's status afterwards (kGone: the row was deleted) and the one
// event it emits.
struct Outcome {
    // Compared with the AppError code, and an answer without error yields an empty string, so kOk
    // matches exactly the commands that answer a value.
    const char* error;
    const char* row;
    const char* event;
};

// One job in some state, and what each command does to it. The deleteFile(s)
// variants of remove and clear behave like the plain ones; they also delete
// the job's file exactly when the row goes.
struct Case {
    const char* label;
    const char* status;       // nullptr: no such job
    bool attempt_still_ends;  // its cancelled attempt is still in the running set
    Outcome cancel;
    Outcome retry;
    Outcome remove;
    Outcome clear;
};

// clang-format off
const Case kCases[] = {
    {"no such id",     nullptr,          false,
     {"job_not_found", kGone, kNoEvent},     {"job_not_found", kGone, kNoEvent},
     {kOk, kGone, kNoEvent},                 {kOk, kGone, "jobs:cleared"}},
    {"queued",         "queued",         false,
     {kOk, "cancelled", "job:updated"},      {"job_active", "queued", kNoEvent},
     {kOk, kGone, "job:removed"},            {kOk, "queued", "jobs:cleared"}},
    {"starting",       "starting",       false,
     {kOk, "cancelled", "job:updated"},      {"job_active", "starting", kNoEvent},
     {"job_active", "starting", kNoEvent},   {kOk, "starting", "jobs:cleared"}},
    {"downloading",    "downloading",    false,
     {kOk, "cancelled", "job:updated"},      {"job_active", "downloading", kNoEvent},
     {"job_active", "downloading", kNoEvent}, {kOk, "downloading", "jobs:cleared"}},
    {"postprocessing", "postprocessing", false,
     {kOk, "cancelled", "job:updated"},      {"job_active", "postprocessing", kNoEvent},
     {"job_active", "postprocessing", kNoEvent}, {kOk, "postprocessing", "jobs:cleared"}},
    {"completed",      "completed",      false,
     {kOk, "completed", kNoEvent},           {kOk, "queued", "job:updated"},
     {kOk, kGone, "job:removed"},            {kOk, kGone, "jobs:cleared"}},
    {"failed",         "failed",         false,
     {kOk, "failed", kNoEvent},              {kOk, "queued", "job:updated"},
     {kOk, kGone, "job:removed"},            {kOk, kGone, "jobs:cleared"}},
    {"cancelled",      "cancelled",      false,
     {kOk, "cancelled", kNoEvent},           {kOk, "queued", "job:updated"},
     {kOk, kGone, "job:removed"},            {kOk, kGone, "jobs:cleared"}},
    {"interrupted",    "interrupted",    false,
     {kOk, "interrupted", kNoEvent},         {kOk, "queued", "job:updated"},
     {kOk, kGone, "job:removed"},            {kOk, kGone, "jobs:cleared"}},
    // Cancelled, but its runner has not stopped yet: nothing may delete the
    // row under it; a retry is queued and starts once the runner has stopped.
    {"cancelled, attempt still ending", "cancelled", true,
     {kOk, "cancelled", kNoEvent},           {kOk, "queued", "job:updated"},
     {"job_active", "cancelled", kNoEvent},  {kOk, "cancelled", "jobs:cleared"}},
};
// clang-format on

const Outcome& outcome_of(const Case& c, Command command) {
    // The deleteFile(s) variants share the plain command's Outcome; only the file check at the end
    // of the test tells them apart.
    switch (command) {
        case Command::cancel:
            return c.cancel;
        case Command::retry:
            return c.retry;
        case Command::remove:
        case Command::remove_with_file:
            return c.remove;
        case Command::clear:
        case Command::clear_with_files:
            return c.clear;
    }
    // Reached only for a value outside the enum.
    return c.cancel;
}

// kCreatedAt is also the lower bound a retried row's created_at must exceed.
constexpr std::int64_t kCreatedAt = 1000;
constexpr std::int64_t kStartedAt = 2000;
constexpr std::int64_t kFinishedAt = 3000;

// Fixture whose QueueWorld lives across every pair of the one test; reset must run before arrange
// on each pair.
class JobCommandsTable : public ::testing::Test {
  protected:
    // The job "j1" in the case's state, with a downloaded file in its folder,
    // a run's traces and, when finished as failed, an error.
    void arrange(const Case& c) {
        // The file is written even for "no such id", so every pair can check that it survives.
        std::filesystem::create_directories(world().dir / "out");
        write_file(file_, "media");
        // A null status means no row at all, so no traces and no running attempt are set up.
        if (!c.status) return;
        // The job's file path goes into the row; the retry checks expect it cleared and the cancel
        // checks expect it kept.
        world().insert("j1", kCreatedAt, c.status, std::nullopt, std::nullopt, file_.string());
        std::string status = c.status;
        // Any status outside the four active ones counts as finished and gets a finished_at; for
        // example "interrupted" gets 3000 while "downloading" gets NULL.
        bool finished = status != "queued" && status != "starting" && status != "downloading" &&
                        status != "postprocessing";
        // Writes a run's traces: stage and progress always, started_at unless the job is still
        // queued, finished_at once finished, and the three error columns only for "failed", so a
        // retry or cancel has something to clear.
        auto traces = [](Connection& connection, bool started, bool finished, bool failed) {
            return connection.execute(
                "UPDATE jobs SET stage = ?, progress_json = '{\"percent\":40.0}', started_at = ?, "
                "finished_at = ?, "
                "error_code = ?, error_message = ?, error_detail = ? WHERE id = 'j1'",
                {failed ? SqlParam(std::string("失败")) : SqlParam(std::string("下载中")),
                 started ? SqlParam(kStartedAt) : SqlParam(nullptr),
                 finished ? SqlParam(kFinishedAt) : SqlParam(nullptr),
                 failed ? SqlParam(std::string("http_404")) : SqlParam(nullptr),
                 failed ? SqlParam(std::string("资源不存在")) : SqlParam(nullptr),
                 failed ? SqlParam(std::string("HTTP Error 404")) : SqlParam(nullptr)});
        };
        // For "queued" the call is (false, false, false), leaving only stage and progress; for
        // "failed" it is (true, true, true), filling every column.
        ASSERT_TRUE(world().runtime.block_on(
            world().db->run(traces, status != "queued", finished, status == "failed")));
        // Registers the cancelled job in the queue's running set and cancels its control, so the
        // job is cancelled in the row while its attempt still counts as running.
        if (c.attempt_still_ends) {
            auto job = world().runtime.block_on(get_job(*world().db, "j1"));
            ASSERT_TRUE(job && *job);
            control_ = world().queue->enter_running(**job);
            ASSERT_TRUE(control_);
            control_->cancel();
        }
    }

    // Runs the command; answers its error, or nothing for a value. A job it
    // answers is kept to compare with the stored row.
    std::optional<AppError> run(Command command) {
        auto& rt = world().runtime;
        // Turns a command's result into the expected-or-error shape the test compares: no error
        // for a value, otherwise a copy of the AppError.
        auto code_of = [](const auto& result) {
            return result ? std::nullopt : std::optional<AppError>(result.error());
        };
        switch (command) {
            case Command::cancel: {
                auto job = rt.block_on(cancel_job(world().queue, world().app, "j1"));
                // Only cancel and retry answer a job; it is kept so the test can require it to
                // equal the row read back afterwards.
                if (job) answered_ = *job;
                return code_of(job);
            }
            case Command::retry: {
                auto job = rt.block_on(retry_job(world().queue, world().app, "j1"));
                if (job) answered_ = *job;
                return code_of(job);
            }
            case Command::remove:
            case Command::remove_with_file:
                // remove_with_file passes true for deleteFile; plain remove passes false.
                return code_of(rt.block_on(
                    remove_job(world().queue, world().app, "j1", command == Command::remove_with_file)));
            case Command::clear:
            case Command::clear_with_files:
                return code_of(rt.block_on(
                    clear_finished(world().queue, world().app, command == Command::clear_with_files)));
        }
        // Reached only for a value outside the enum.
        return std::nullopt;
    }

    // Reads j1 back. A failed lookup records a test failure and yields no row, just as a missing
    // job does.
    std::optional<Job> row() {
        auto job = world().runtime.block_on(get_job(*world().db, "j1"));
        EXPECT_TRUE(job);
        return job ? *job : std::nullopt;
    }

    QueueWorld& world() { return *world_; }

    // An empty jobs table and no events for every pair. The scheduler is
    // never started, so nothing claims.
    void reset() {
        // Clears what the previous pair left, so its control or answered job cannot leak into this
        // pair's checks.
        control_.reset();
        answered_.reset();
        // Built once; later pairs reuse the same database, queue and event log.
        if (!world_) world_ = std::make_unique<QueueWorld>(1);
        // Empties the jobs table rather than recreating the world, so each pair starts with no
        // rows.
        auto clear = [](Connection& c) { return c.execute("DELETE FROM jobs"); };
        ASSERT_TRUE(world().runtime.block_on(world().db->run(clear)));
        // The event log only grows, so this pair's events are those recorded after this index.
        events_from_ = world().app.emitted().size();
        // The file carries the job's id in its name and lives in the out folder that arrange
        // creates.
        file_ = world().dir / "out" / "clip [j1].mp4";
    }

    // Returns only the events recorded since reset, e.g. with 7 logged before this pair and 8 now,
    // just the last one.
    std::vector<test_support::FakeApp::Emitted> events() const {
        auto all = world_->app.emitted();
        return {all.begin() + static_cast<std::ptrdiff_t>(events_from_), all.end()};
    }

    std::unique_ptr<QueueWorld> world_;
    std::filesystem::path file_;
    std::size_t events_from_ = 0;
    // Set only in arrange for the still-ending case, and handed back to leave_running at the end
    // of the pair.
    std::shared_ptr<JobControl> control_;
    std::optional<Job> answered_;
};

// Expected user message for each error code; job_active has one message for retry and another for
// remove, so the command decides.
std::string message_for(const std::string& code, Command command) {
    if (code == "job_not_found") return "任务不存在";
    if (code == "job_active" && command == Command::retry) return "任务正在进行或已在队列中，不能重试";
    if (code == "job_active") return "任务正在下载，请先取消后再删除";
    return "?";
}

// Ten states times six commands gives sixty pairs, each run on a table that reset has just
// emptied.
TEST_F(JobCommandsTable, EveryStatusAgainstEveryCommand) {
    for (const Case& c : kCases) {
        for (Command command : {Command::cancel, Command::retry, Command::remove, Command::remove_with_file,
                                Command::clear, Command::clear_with_files}) {
            SCOPED_TRACE(std::string(c.label) + " × " + command_name(command));
            reset();

            arrange(c);
            // The row before the command, or none for "no such id"; the status-change, event-count
            // and file checks all compare against it.
            auto before = row();
            const Outcome& expected = outcome_of(c, command);
            auto error = run(command);
            EXPECT_EQ(error ? error->code : std::string(), expected.error);
            if (error) {
                EXPECT_EQ(error->message, message_for(error->code, command));
                // Errors from these commands carry a code and message but no detail.
                EXPECT_FALSE(error->detail);
            }

            auto after = row();
            if (std::string(expected.row) == kGone) {
                EXPECT_FALSE(after);
            } else {
                ASSERT_TRUE(after);
                EXPECT_EQ(job_status_text(after->status), expected.row);
            }
            // Only a value from cancel or retry sets answered_, and it must match what was stored,
            // field for field.
            if (answered_) {
                ASSERT_TRUE(after);
                EXPECT_EQ(*answered_, *after) << "the answer is the stored row";
            }

            // What a status change leaves in the row.
            if (after && before && after->status != before->status) {
                if (after->status == JobStatus::Cancelled) {
                    EXPECT_FALSE(after->stage);
                    EXPECT_TRUE(after->finished_at);
                    EXPECT_EQ(after->started_at, before->started_at);
                    EXPECT_EQ(after->output_path, before->output_path);
                }
                if (after->status == JobStatus::Queued) {
                    EXPECT_FALSE(after->stage);
                    EXPECT_FALSE(after->output_path);
                    EXPECT_FALSE(after->error);
                    EXPECT_FALSE(after->started_at);
                    EXPECT_FALSE(after->finished_at);
                    // Retrying moves the job behind jobs created earlier, because created_at is
                    // renewed past the arranged 1000.
                    EXPECT_GT(after->created_at, kCreatedAt) << "a retried job goes to the back";
                    EXPECT_EQ(after->progress, decltype(after->progress){}) << "progress emptied";
                    EXPECT_EQ(after->url, before->url);
                    EXPECT_EQ(after->preset, before->preset);
                }
            }
            // Covers refused commands and no-op cancels, e.g. cancel on "completed": the row must
            // be byte-for-byte as before.
            if (after && before && after->status == before->status) {
                EXPECT_EQ(*after, *before) << "nothing changed";
            }

            auto events = this->events();
            if (std::string(expected.event).empty()) {
                // The streamed text is only built when the expectation fails, so front() is read
                // only when at least one event exists.
                EXPECT_TRUE(events.empty()) << events.front().event;
            } else {
                ASSERT_EQ(events.size(), 1u);
                EXPECT_EQ(events[0].event, expected.event);
                const auto& payload = events[0].payload;
                if (events[0].event == "job:updated") {
                    ASSERT_TRUE(after);
                    // A job:updated payload is the JSON of the row as stored afterwards.
                    EXPECT_EQ(payload, to_json(*after));
                } else if (events[0].event == "job:removed") {
                    EXPECT_EQ(payload, (nlohmann::ordered_json{{"id", "j1"}}));
                } else {
                    // The count reflects only j1: clear on "completed" takes the row, so it is 1;
                    // clear on "queued" or "no such id" leaves no row gone, so it is 0.
                    std::uint64_t cleared = before && !after ? 1 : 0;
                    EXPECT_EQ(payload, (nlohmann::ordered_json{{"count", cleared}}));
                }
            }

            // The file goes only with its row, and only when asked.
            bool asked = command == Command::remove_with_file || command == Command::clear_with_files;
            // True only when a row existed and is now gone; a refused remove, e.g.
            // remove_with_file on the still-ending case, leaves it false and the file stays.
            bool row_went = before && !after;
            // remove(deleteFile=false) on "completed" deletes the row but must keep the file; the
            // with-file variant must delete it.
            EXPECT_EQ(std::filesystem::exists(file_), !(asked && row_went));

            // Takes the cancelled attempt out of the shared running set, since the next pair
            // reuses the same queue.
            if (control_) world().queue->leave_running("j1", *control_);
        }
    }
}

}  // namespace
}  // namespace vexa
