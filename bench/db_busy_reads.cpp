// How fast the page's reads answer while another program holds the database's
// write lock (`BEGIN EXCLUSIVE` in a python3 process) and the program's own
// writers keep trying: list_jobs and get_settings through their commands,
// every 250 ms for as long as the lock is held (90 s unless given in seconds
// as the first argument). Prints the median, p95 and worst latency of each.

#include <fmt/format.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "commands/job_commands.h"
#include "commands/settings_commands.h"
#include "infrastructure/db/database.h"
#include "infrastructure/runtime/backoff.h"
#include "infrastructure/runtime/runtime.h"
#include "services/queue/queue_scheduler.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace {

using namespace vexa;
using Clock = std::chrono::steady_clock;

// Two hundred completed rows are written before the lock is taken, so list_jobs has a list of
// ordinary length to read.
constexpr int kJobs = 200;
// Running downloads and the scheduler: each writes about once a second.
constexpr int kWriters = 6;

double millis_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes the latencies by value and sorts the copy; at(share) picks index share × count, clamped to
// the last. For example, with 20 reads p95 is index 19, the worst one, and the median is index 10.
void report(const char* what, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    auto at = [&](double share) {
        return values[std::min(values.size() - 1, std::size_t(share * values.size()))];
    };
    fmt::print("{:<14} {:>4} reads   median {:>7.1f} ms   p95 {:>7.1f} ms   worst {:>7.1f} ms\n", what,
               values.size(), at(0.5), at(0.95), values.back());
}

// Each writer rewrites one job's progress and then sleeps a second, until stop is set. The result
// of the write is dropped, so a write refused while the lock is held just waits for the next
// round.
asio::awaitable<void> keep_writing(DbPool db, std::string id, std::shared_ptr<std::atomic<bool>> stop) {
    while (!stop->load()) {
        (void)co_await db.run(
            [](Connection& c, const std::string& id) {
                return c.execute("UPDATE jobs SET progress_json = '{}' WHERE id = ?", {id});
            },
            id);
        co_await sleep_for(std::chrono::seconds(1));
    }
}

// The rows are filled before the outside lock exists, because the inserts need the write lock
// themselves.
int run(int seconds) {
    Runtime runtime;
    test_support::TempDir dir{"vexa-bench-busy"};
    const auto path = dir / "vexa-gui.db";
    auto opened = runtime.block_on(open_database(path));
    if (!opened) return 1;
    DbPool db = *opened;
    auto filled = runtime.block_on(db.run([](Connection& c) -> Result<void> {
        for (int i = 0; i < kJobs; ++i) {
            auto inserted = c.execute(
                "INSERT INTO jobs (id, url, title, preset, output_dir, status, created_at) "
                "VALUES (?, ?, 'A video title of ordinary length', 'best', '/tmp', 'completed', ?)",
                {fmt::format("job-{}", i), fmt::format("https://media.example.com/v{}", i), std::int64_t(i)});
            if (!inserted) return tl::unexpected(inserted.error());
        }
        return {};
    }));
    if (!filled) return 1;
    test_support::FakeApp app(runtime);
    app.state().set_db(db);
    app.state().set_queue(new_job_queue(runtime, db, 3));

    // A separate python3 process takes BEGIN EXCLUSIVE on its own connection, creates the "locked"
    // file, sleeps for `seconds`, then commits. The trailing & puts it in the background, so
    // std::system returns at once.
    const std::string locker = fmt::format(
        "python3 -c \"import sqlite3,time; db=sqlite3.connect('{}', isolation_level=None); "
        "db.execute('BEGIN EXCLUSIVE'); open('{}','w').close(); time.sleep({}); db.execute('COMMIT')\" &",
        path.string(), (dir / "locked").string(), seconds);
    if (std::system(locker.c_str()) != 0) return 1;
    // Polling for the file means timing starts only once the exclusive lock is really held.
    while (!std::filesystem::exists(dir / "locked"))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto locked_at = Clock::now();

    auto stop = std::make_shared<std::atomic<bool>>(false);
    for (int i = 0; i < kWriters; ++i)
        asio::co_spawn(runtime.executor(), keep_writing(db, fmt::format("job-{}", i), stop), asio::detached);

    std::vector<double> lists, settings;
    // Reads stop 500 ms before the lock is due to be released, so every timed read still meets the
    // held lock.
    while (Clock::now() - locked_at < std::chrono::seconds(seconds) - std::chrono::milliseconds(500)) {
        auto start = Clock::now();
        auto listed = runtime.block_on(list_jobs_command(app, nlohmann::ordered_json::object()));
        lists.push_back(millis_since(start));
        start = Clock::now();
        auto read = runtime.block_on(get_settings_command(app, nlohmann::ordered_json::object()));
        settings.push_back(millis_since(start));
        if (!listed || !read) fmt::print("a read failed\n");
        // One round of both reads every 250 ms plus their own time; over 90 s that is at most
        // about 358 rounds.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    stop->store(true);
    fmt::print("outside BEGIN EXCLUSIVE held {} s, {} writers trying once a second\n", seconds, kWriters);
    report("list_jobs", lists);
    report("get_settings", settings);
    // The three seconds let the writers, which sleep a second between tries, see the stop flag and
    // end before the runtime stops.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    runtime.stop();
    db.close();
    return 0;
}

}  // namespace

// The lock time comes from the first argument in seconds, or 90 when none is given.
int main(int argc, char** argv) { return run(argc > 1 ? std::atoi(argv[1]) : 90); }
